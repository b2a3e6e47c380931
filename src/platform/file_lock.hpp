#pragma once
// The lock file that running copies of the program share: the data files' and the log folder's.
#include <chrono>
#include <filesystem>
#include <string>

#include "core/expected.hpp"

namespace vk::platform {

// Why a lock was not had: another holder kept it through the whole wait, or the lock file could not
// be opened or locked (the system's description in `message`).
struct LockError {
  enum class Kind { Busy, Failed };
  Kind kind = Kind::Failed;
  std::string message;
  bool busy() const { return kind == Kind::Busy; }
};

// An exclusive lock on a lock file, shared by every process of the user that locks the same file;
// released when the object goes out of scope (or the process ends). The file is created when
// missing and is never removed; reading it is all the lock needs, so it may belong to another user.
class FileLock {
 public:
  // Waits at most `wait` for other holders to let the lock go (zero: tries once); a holder that
  // stays (another copy stopped while it held it) gives a busy LockError instead of a hang.
  static Expected<FileLock, LockError> acquire(const std::filesystem::path& path, std::chrono::milliseconds wait);
  // The same for the lock file `name` in the folder open as `dir_fd`.
  static Expected<FileLock, LockError> acquire_at(int dir_fd, const std::filesystem::path& name,
                                                  std::chrono::milliseconds wait);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vk::platform
