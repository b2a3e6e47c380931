#pragma once
// The program's two data files (presets.json, settings.json) in the configuration folder: how the
// folder is found, how a file is read and how it is written so that a failed write never leaves a
// half-written file behind.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "platform/files.hpp"

namespace vk::userdata {

// The messages one data file reports; the folder messages are shared by both files.
struct DataFileMessages {
  std::string_view read_failed;      // file cannot be read or is not UTF-8
  std::string_view invalid;          // the text is not the file's record
  std::string_view encode_failed;    // the record cannot be encoded
  std::string_view write_failed;     // the temporary file cannot be written
  std::string_view finalize_failed;  // rename and direct write both failed
};

// Resolves and creates the configuration folder (on every call) and joins `file_name`.
core::JobResult<std::filesystem::path> data_file_path(const core::AppHandle& app, std::string_view file_name);

// Held across every read-modify-write of a data file: another running copy of the program that
// saves at the same moment waits for it instead of writing back a list without this one's change.
// One lock file in the data file's folder serves both files. Each holder locks a descriptor of its
// own, so two threads of one process exclude each other as two processes do. Reading alone takes
// no lock: a file is replaced by a rename, so a reader sees the old file or the new one (only when
// the rename fails is it written in place).
// A holder that keeps the lock longer than kDataLockWait (a copy stopped in the middle of a save)
// fails the change with the write message instead of holding up every later change (the commands
// that change a data file wait off the thread of the others, see app::Kind::InOrder).
inline constexpr std::chrono::milliseconds kDataLockWait{5000};
core::JobResult<platform::FileLock> lock_data_files(const std::filesystem::path& path, const DataFileMessages& messages);

// A data file larger than this is refused as unreadable rather than read into memory, and a record
// whose text would be larger is not written.
inline constexpr std::uint64_t kMaxDataFileBytes = 16 * 1024 * 1024;

// The most JSON values a data file may hold; a file with more is refused as invalid. Each value
// read costs a tree node (about 120 bytes) however short its text, so 16 MiB of "0," would cost
// over a gigabyte. A preset takes 6 values (its object and five members) and the file 2 more, so
// this holds 16,666 presets, far beyond any list a person keeps by hand; settings take 2. The tree
// then stays near 12 MB. A record that would hold more is not written.
inline constexpr std::size_t kMaxDataFileValues = 100'000;

// The file's text; no value when the file is absent (its metadata cannot be read) or blank.
core::JobResult<std::optional<std::string>> read_data_text(const std::filesystem::path& path,
                                                           const DataFileMessages& messages);

// Reads and decodes the file; no value when it is absent or blank.
template <class T, class F>
core::JobResult<std::optional<T>> read_data_file(const std::filesystem::path& path, const DataFileMessages& messages,
                                                 F&& decode) {
  auto text = read_data_text(path, messages);
  if (!text) return unexpected(std::move(text).error());
  if (!*text) return std::optional<T>();
  auto record = core::json::read<T>(**text, decode, kMaxDataFileValues);
  if (!record) return unexpected(core::JobError::failed_with_technical(std::string(messages.invalid), record.error()));
  return std::optional<T>(std::move(record).value());
}

// Writes `record` pretty-printed: into a new file "<name>.<random>.json.tmp" beside it, then renamed
// over the file; when the rename fails, written into the file directly. Called under
// lock_data_files: first it removes the temporary files that earlier writes of this data file left
// when they were cut short (regular files of this user, of exactly that name form), and never
// another file. A data file that is a link is written
// through to the file it names, in that file's folder, so that the link stays a link. A text longer
// than kMaxDataFileBytes, or a record of more than kMaxDataFileValues values, fails with the write
// message and touches nothing.
core::JobResult<void> write_data_file(const std::filesystem::path& path, const core::json::Json& record,
                                      const DataFileMessages& messages);

}  // namespace vk::userdata
