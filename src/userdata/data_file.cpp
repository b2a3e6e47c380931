#include "userdata/data_file.hpp"

#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "core/identity.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace vk::userdata {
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

core::JobResult<platform::FileLock> lock_data_files(const fs::path& path, const DataFileMessages& messages) {
  const fs::path lock_file = path.parent_path() / "data.lock";
  auto lock = platform::FileLock::acquire(lock_file, kDataLockWait);
  if (!lock && lock.error().busy())
    return unexpected(JobError::failed_with_technical(
        std::string(messages.write_failed),
        fmt::format("{} is held by another running copy of {} (waited {} s); nothing was changed",
                    core::text::display(lock_file), identity::kProductName,
                    std::chrono::duration_cast<std::chrono::seconds>(kDataLockWait).count())));
  if (!lock) return unexpected(JobError::failed_with_technical(std::string(messages.write_failed), lock.error().message));
  return std::move(lock).value();
}

core::JobResult<std::optional<std::string>> read_data_text(const fs::path& path, const DataFileMessages& messages) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return std::optional<std::string>();  // absent (or its metadata unreadable): no file
  auto bytes = platform::read_regular_file(path, kMaxDataFileBytes);
  if (!bytes) return unexpected(JobError::failed_with_technical(std::string(messages.read_failed), bytes.error()));
  if (!core::text::is_utf8(*bytes))
    return unexpected(JobError::failed_with_technical(std::string(messages.read_failed), "stream did not contain valid UTF-8"));
  if (core::text::trim(*bytes).empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(bytes).value());
}

namespace {
// The values of `value` as the reader counts them (each item and member, and the whole); once the
// count is past `limit` it stops, answering some number above it.
std::size_t count_values(const core::json::Json& value, std::size_t limit) {
  std::size_t n = 1;
  if (value.is_structured())
    for (const auto& item : value) {
      if (n > limit) break;
      n += count_values(item, limit - n);
    }
  return n;
}
}  // namespace

core::JobResult<void> write_data_file(const fs::path& path, const core::json::Json& record, const DataFileMessages& messages) {
  // A record the reader would refuse is never written (as for the size below).
  if (count_values(record, kMaxDataFileValues) > kMaxDataFileValues)
    return unexpected(JobError::failed_with_technical(
        std::string(messages.write_failed),
        fmt::format("the file would hold more than the {} values it may hold", kMaxDataFileValues)));
  std::string text;
  try {
    text = core::json::pretty(record, core::json::InvalidText::Refuse);
  } catch (const std::exception& e) {
    return unexpected(JobError::failed_with_technical(std::string(messages.encode_failed), e.what()));
  }

  // A file the reader would refuse is never written: every later reading, and so every change,
  // would fail, and the file already there would be lost.
  if (text.size() > kMaxDataFileBytes)
    return unexpected(JobError::failed_with_technical(
        std::string(messages.write_failed),
        fmt::format("the file would be {} bytes, more than the {} bytes it may hold", text.size(), kMaxDataFileBytes)));

  auto target = platform::final_link_target(path);
  if (!target)
    return unexpected(JobError::failed_with_technical(std::string(messages.write_failed), std::move(target).error()));
  const fs::path& file = *target;
  // A name of its own for every write: a file of the fixed name "<name>.json.tmp" may be the
  // user's (beside a data file that links into the user's folders), and is never opened or removed.
  // A write cut short (the program ended between its write and its rename) leaves its file behind;
  // under the data lock no other write is under way, so every one of that name form is stale.
  platform::remove_unique_leftovers(file, "json.tmp");
  auto written = platform::write_unique_file(file, "json.tmp", text);
  if (!written) return unexpected(JobError::failed_with_technical(std::string(messages.write_failed), written.error()));
  const fs::path& tmp = *written;

  auto renamed = platform::replace_durably(tmp, file);
  if (renamed) return {};

  // The rename failed: write the file in place. Keep what it held so that a failed direct write
  // can put it back instead of leaving a truncated file.
  std::error_code ignored;
  const bool existed = fs::symlink_status(file, ignored).type() != fs::file_type::not_found;
  auto previous = platform::read_regular_file(file, kMaxDataFileBytes);
  auto direct = platform::write_file(file, text, platform::Sync::Yes);
  (void)platform::remove_file(tmp);
  if (direct) return {};
  if (previous) {
    (void)platform::write_file(file, *previous);
  } else if (!existed && fs::is_regular_file(file, ignored)) {
    fs::remove(file, ignored);
  }
  return unexpected(JobError::failed_with_technical(std::string(messages.finalize_failed),
                                                    fmt::format("rename: {}; write: {}", renamed.error(), direct.error())));
}

}  // namespace vk::userdata
