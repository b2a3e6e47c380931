#pragma once
// Records of the partial files that running exports own, kept in the data folder so that a start
// after a crash or a kill can remove what the ended program could not. One small file per
// reservation: it names the partial path and the file's identity (device and inode), and its
// owner holds a lock on it for as long as it lives, so a record whose lock can be taken belongs to
// a program that has ended.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.hpp"
#include "platform/process.hpp"

namespace vk::platform {

// The folder of the records: local data + identifier + "reserved-partials".
Expected<std::filesystem::path, std::string> app_partial_records_dir();

// One reservation's record, on disk (written and flushed) while the object lives; destroying it or
// clear() removes it.
class PartialRecord {
 public:
  PartialRecord() = default;
  PartialRecord(PartialRecord&& o) noexcept : file_(std::exchange(o.file_, {})), lock_(std::move(o.lock_)) {}
  PartialRecord& operator=(PartialRecord&& o) noexcept;
  PartialRecord(const PartialRecord&) = delete;
  PartialRecord& operator=(const PartialRecord&) = delete;
  ~PartialRecord() { clear(); }

  // Records `partial`, which must exist, in `dir` (made when missing).
  static Expected<PartialRecord, std::string> write(const std::filesystem::path& dir,
                                                    const std::filesystem::path& partial);
  void clear();

 private:
  std::filesystem::path file_;
  UniqueFd lock_;
};

// Goes through the records of `dir` whose owners have ended: removes each one's partial file when
// the path still names the very file recorded, its file name passes `is_partial_name`, and no
// record still owned names that path or file; then the record itself. A record whose partial file
// could not be looked at or removed stays for a later sweep, and when a record could not be told
// ended or owned, nothing is removed at all. Records are opened one at a time, and only files with
// the name form and size of a record (never following a link, never blocking); a `dir` that is a
// link is not gone through. Records still owned are left alone, as is everything else in the
// folder. A file of a record's name that cannot be a running export's record (no regular file, or
// not this user's) holds up nothing: it is passed over and told to `passed_over` with the reason.
// Answers the partial files removed.
std::vector<std::filesystem::path> sweep_partial_records(
    const std::filesystem::path& dir, const std::function<bool(std::string_view)>& is_partial_name,
    const std::function<void(const std::filesystem::path&, std::string_view)>& passed_over = {});

}  // namespace vk::platform
