/*
 * Keeps the export-folder setting in settings.json through the shared data-file helpers. Loading
 * decodes the file and turns an absent or blank file into defaults. Storing trims and checks the
 * folder first, then takes the data-file lock and reloads under it, sets the one field and writes
 * the whole record back. Checking the folder before taking the lock means a missing folder is
 * reported even when the file is invalid.
 */
#include "settings/store.hpp"

#include <array>
#include <system_error>

#include "core/text.hpp"
#include "userdata/data_file.hpp"

namespace vk::settings {
namespace fs = std::filesystem;
using core::JobError;
namespace json = core::json;
using userdata::DataFileMessages;
using userdata::data_file_path;
using userdata::lock_data_files;
using userdata::read_data_file;
using userdata::write_data_file;

namespace {
// The user messages these helpers give for settings.json, one for each way reading or writing can
// fail.
constexpr DataFileMessages kMessages{
    .read_failed = "Could not read settings.",
    .invalid = "Settings file is invalid. Fix or delete settings.json.",
    .encode_failed = "Could not encode settings.",
    .write_failed = "Could not write settings.",
    .finalize_failed = "Could not finalize settings file.",
};
}  // namespace

json::Json to_json(const AppSettings& settings) {
  json::Json out = json::Json::object();
  out["exportDir"] = settings.export_dir ? json::Json(*settings.export_dir) : json::Json(nullptr);
  return out;
}

json::Decoded<AppSettings> decode_app_settings(const json::Value& value) {
  // The array form may leave the single value out.
  if (value.type == json::Value::Type::Array && value.items.empty()) return AppSettings{};
  static constexpr std::array<json::Field, 1> kFields{{{"exportDir", true}}};
  auto fields = json::open_record(value, "AppSettings", kFields);
  if (!fields) return unexpected(std::move(fields).error());
  auto dir = json::as_opt_string((*fields)[0]);
  if (!dir) return unexpected(std::move(dir).error());
  return AppSettings{std::move(dir).value()};
}

core::JobResult<fs::path> settings_path(const core::AppHandle& app) { return data_file_path(app, "settings.json"); }

core::JobResult<AppSettings> load_settings(const fs::path& path) {
  auto read = read_data_file<AppSettings>(path, kMessages, decode_app_settings);
  if (!read) return unexpected(std::move(read).error());
  // No file, or a blank one, gives default settings.
  return read->value_or(AppSettings{});
}

core::JobResult<AppSettings> store_export_dir(const fs::path& path, const std::optional<std::string>& export_dir) {
  std::optional<std::string> next;
  if (export_dir) {
    std::string trimmed = core::text::trim(*export_dir);
    if (!trimmed.empty()) next = std::move(trimmed);
  }
  if (next) {
    std::error_code ec;
    // status follows symlinks, and an error is reported the same as a missing folder.
    fs::file_status st = fs::status(fs::path(*next), ec);
    if (ec || !fs::exists(st)) return unexpected(JobError::failed(std::string(kExportDirMissing)));
    if (!fs::is_directory(st)) return unexpected(JobError::failed("The export path is not a folder."));
  }
  // Held until the record is written back, against another running copy saving at the same time.
  auto lock = lock_data_files(path, kMessages);
  if (!lock) return unexpected(std::move(lock).error());
  // Reloading under the lock makes an invalid file block the store. The rewrite holds only
  // exportDir, so unknown fields in the file are dropped.
  auto settings = load_settings(path);
  if (!settings) return unexpected(std::move(settings).error());
  settings->export_dir = std::move(next);
  if (auto w = write_data_file(path, to_json(*settings), kMessages); !w) return unexpected(std::move(w).error());
  return std::move(settings).value();
}

}  // namespace vk::settings
