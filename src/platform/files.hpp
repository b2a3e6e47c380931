#pragma once
// Whole-file reads and writes with the operating system's error description on failure.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace vk::platform {
// Reads every byte of a file.
Expected<std::string, std::string> read_file(const std::filesystem::path& path);
// Creates or truncates a file and writes `bytes` to it, then closes it.
Expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);
// Renames `from` to `to`, replacing a file at `to`.
Expected<void, std::string> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
}  // namespace vk::platform
