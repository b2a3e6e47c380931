#pragma once
// Replacing an executable in place: the new bytes go to a fresh file beside it, reach the disk,
// become executable, and then take the old file's name in one rename, so the target is at every
// moment either the old program or the whole new one.
#include <filesystem>
#include <span>
#include <string>

#include "core/expected.hpp"

namespace vk::platform {
Expected<void, std::string> replace_executable(const std::filesystem::path& target, std::span<const unsigned char> bytes);
}  // namespace vk::platform
