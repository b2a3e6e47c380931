#pragma once
// The lock file that running copies of the program share: the data files' and the log folder's.
#include <filesystem>
#include <string>

#include "core/expected.hpp"

namespace vk::platform {

// An exclusive lock on a lock file, shared by every process of the user that locks the same file;
// released when the object goes out of scope (or the process ends). The file is created when
// missing and is never removed; reading it is all the lock needs, so it may belong to another user.
class FileLock {
 public:
  // Waits until no other holder has the lock.
  static Expected<FileLock, std::string> acquire(const std::filesystem::path& path);
  // The same for the lock file `name` in the folder open as `dir_fd`.
  static Expected<FileLock, std::string> acquire_at(int dir_fd, const std::filesystem::path& name);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vk::platform
