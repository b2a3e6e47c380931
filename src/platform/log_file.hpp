#pragma once
// The log file: one file that several running copies of the program append to at once, each
// through a descriptor of its own, rotated by size, with the rotated copies beside it. It writes,
// renames and removes only regular files of its own name in its own folder: a link in the folder's
// place or in the file's, or a FIFO, a device or a folder at the file's name, costs the file's
// records and never leads them, or the removal of old copies, anywhere else; so does a current file
// with a second hard link.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "platform/process.hpp"

namespace vk::platform {

class RotatingLogFile final : public log::FileSink {
 public:
  struct Options {
    std::string stem = "vola-kesti";
    std::uintmax_t max_bytes = log::kMaxFileBytes;
    std::size_t keep = log::kKeepRotated;  // rotated files kept besides the current one
  };

  // Makes the folder when it is missing; then, when the rotation lock is free at once, rotates a
  // current file that is already at the limit and cuts the rotated files down to `keep`. When
  // another copy holds the lock, both are left to the first record that finds it free. Never fails
  // and never waits, neither on the file nor on the lock: whatever keeps the file from being
  // written is told by `problem`, and the next record tries again.
  static std::shared_ptr<RotatingLogFile> open(const std::filesystem::path& dir, Options options);
  static std::shared_ptr<RotatingLogFile> open(const std::filesystem::path& dir) { return open(dir, Options{}); }

  // Adds the line (line feed included) in one write, so a record never mixes with another copy's.
  // A record that would carry a non-empty file past the limit goes to a new file after a rotation;
  // it goes to the current file past the limit all the same when the rotation lock stays held by
  // another copy (see kRotationLockWait), and a record longer than the limit fills a file alone.
  void write(std::string_view line) override;
  // Why the file is not being written, as of the last record (or the start); nothing when it is.
  std::optional<std::string> problem() const;

 private:
  struct Made {
    explicit Made() = default;
  };  // only `open` makes one

 public:
  RotatingLogFile(Made, const std::filesystem::path& dir, Options options) : dir_(dir), options_(std::move(options)) {}

 private:

  std::string current_name() const { return options_.stem + ".log"; }
  bool follow_folder();
  void follow_current();
  void refused(const std::string& name, int err);
  std::uint64_t size_now() const;
  bool due(std::uint64_t size, std::size_t bytes) const;
  void rotate_if_due(std::size_t bytes);
  void rotate();
  void prune(std::size_t keep);
  std::optional<std::string> free_rotated_name() const;

  mutable std::mutex mu_;
  std::filesystem::path dir_;
  Options options_;
  UniqueFd folder_;  // the log folder, opened without following a link
  UniqueFd file_;    // the current file, when it is one we may write
  // A rotation takes the lock for a moment; a copy that holds it longer was stopped (Ctrl+Z) or is
  // stuck, and the records must not wait for it: the rotation is left for a later record.
  static constexpr std::chrono::milliseconds kRotationLockWait{2000};
  // How long the next rotation may wait for the lock: the full wait; a moment after a start that
  // found it held; none once a holder has outlasted a wait.
  std::chrono::milliseconds lock_wait_ = kRotationLockWait;
  std::string problem_;
};

}  // namespace vk::platform
