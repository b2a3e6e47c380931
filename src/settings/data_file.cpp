/*
 * Helpers shared by the data files in the configuration folder. The first finds the folder and
 * creates it, then names a file inside it. The reader returns no text for an absent or blank file
 * and refuses bytes that are not UTF-8. The writer encodes the record, writes it to a .json.tmp
 * sibling and durably replaces the target with it. If that replacement fails, it writes in place
 * and tries to restore the earlier content should that write fail as well.
 */
#include "settings/data_file.hpp"

#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/files.hpp"

namespace vk::settings {
namespace fs = std::filesystem;
using core::JobError;

core::JobResult<fs::path> data_file_path(const core::AppHandle& app, std::string_view file_name) {
  auto dir = app.config_dir();
  if (!dir) return unexpected(JobError::failed_with_technical("Could not locate the app config folder.", dir.error()));
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return unexpected(JobError::failed_with_technical("Could not create the app config folder.", ec.message()));
  return *dir / std::string(file_name);
}

core::JobResult<std::optional<std::string>> read_data_text(const fs::path& path, const DataFileMessages& messages) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // A status error is treated like a missing file, so the caller falls back to its default.
  if (ec || !fs::exists(st)) return std::optional<std::string>();  // absent (or its metadata unreadable): no file
  auto bytes = platform::read_file(path);
  if (!bytes) return unexpected(JobError::failed_with_technical(std::string(messages.read_failed), bytes.error()));
  if (!core::text::is_utf8(*bytes))
    return unexpected(JobError::failed_with_technical(std::string(messages.read_failed), "stream did not contain valid UTF-8"));
  // Whitespace-only text counts as no file, the same as absent.
  if (core::text::trim(*bytes).empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(bytes).value());
}

core::JobResult<void> write_data_file(const fs::path& path, const core::json::Json& record, const DataFileMessages& messages) {
  std::string text;
  try {
    // Encoding may throw on text it refuses; that is reported with the encode message and nothing
    // is written.
    text = core::json::pretty(record, core::json::InvalidText::Refuse);
  } catch (const std::exception& e) {
    return unexpected(JobError::failed_with_technical(std::string(messages.encode_failed), e.what()));
  }

  fs::path tmp = path;
  // For settings.json this gives settings.json.tmp, beside the target.
  tmp.replace_extension("json.tmp");
  if (auto w = platform::write_file(tmp, text); !w)
    return unexpected(JobError::failed_with_technical(std::string(messages.write_failed), w.error()));

  auto renamed = platform::replace_durably(tmp, path);
  if (renamed) return {};

  // The rename failed: write the file in place. Keep what it held so that a failed direct write
  // can put it back instead of leaving a truncated file.
  std::error_code ignored;
  // symlink_status reports a dangling link as existing, so a link is never removed below.
  const bool existed = fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
  auto previous = platform::read_file(path);
  auto direct = platform::write_file(path, text, platform::Sync::Yes);
  // The temporary file goes either way, so a failed rename leaves nothing behind.
  fs::remove(tmp, ignored);
  if (direct) return {};
  if (previous) {
    (void)platform::write_file(path, *previous);
  } else if (!existed && fs::is_regular_file(path, ignored)) {
    fs::remove(path, ignored);
  }
  // Both failures go into the technical text, because either may explain the outcome.
  return unexpected(JobError::failed_with_technical(std::string(messages.finalize_failed),
                                                    fmt::format("rename: {}; write: {}", renamed.error(), direct.error())));
}

}  // namespace vk::settings
