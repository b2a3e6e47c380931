#pragma once
// The lock file that running copies of the program share: the data files' and the log folder's.
#include <chrono>
#include <filesystem>
#include <string>

#include "core/expected.hpp"

namespace vk::platform {

// An exclusive lock on a lock file, shared by every process of the user that locks the same file;
// released when the object goes out of scope (or the process ends). The file is created when
// missing and is never removed; reading it is all the lock needs, so it may belong to another user.
class FileLock {
 public:
  // Waits at most `wait` for other holders to let the lock go (zero: tries once); a holder that
  // stays (another copy stopped while it held it) gives the failure kBusy instead of a hang.
  static Expected<FileLock, std::string> acquire(const std::filesystem::path& path, std::chrono::milliseconds wait);
  // The same for the lock file `name` in the folder open as `dir_fd`.
  static Expected<FileLock, std::string> acquire_at(int dir_fd, const std::filesystem::path& name,
                                                    std::chrono::milliseconds wait);
  static constexpr const char* kBusy = "the lock is held by another running copy";
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vk::platform
