#pragma once
// Per-user folders: $XDG_CONFIG_HOME (default ~/.config) and $XDG_DATA_HOME (default
// ~/.local/share), each joined with the application identifier. Nothing is created here.
#include <filesystem>
#include <string>

#include "core/expected.hpp"

namespace vk::platform {
Expected<std::filesystem::path, std::string> roaming_data_dir();
Expected<std::filesystem::path, std::string> local_data_dir();
// The configuration folder: roaming data + identifier.
Expected<std::filesystem::path, std::string> app_config_dir();
// The log folder: local data + identifier + "logs".
Expected<std::filesystem::path, std::string> app_log_dir();
// The running executable (/proc/self/exe as first read; the first call should come before anything
// can replace the file).
Expected<std::filesystem::path, std::string> current_exe();
}  // namespace vk::platform
