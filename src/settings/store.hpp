#pragma once
// The export-folder setting, kept in settings.json in the configuration folder. Nothing is cached;
// every call reads the file again.
//
// Threads: as for the presets store (presets/store.hpp): reading on the thread of the synchronous
// commands, storing on a worker in the order called, holding the data-file lock across its
// read-modify-write.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace vk::settings {

struct AppSettings {
  std::optional<std::string> export_dir;  // null: exports go beside their sources
  bool operator==(const AppSettings&) const = default;
};

core::json::Json to_json(const AppSettings& settings);
core::json::Decoded<AppSettings> decode_app_settings(const core::json::Value& value);

core::JobResult<std::filesystem::path> settings_path(const core::AppHandle& app);
// Absent, empty or blank file: the default value.
core::JobResult<AppSettings> load_settings(const std::filesystem::path& path);
// What storing answers for a folder that is not there (a path holding a NUL names none either).
inline constexpr std::string_view kExportDirMissing = "The export folder does not exist.";
// Checks the folder (trimmed; null or blank stores null), then rewrites the file.
core::JobResult<AppSettings> store_export_dir(const std::filesystem::path& path, const std::optional<std::string>& export_dir);

}  // namespace vk::settings
