#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/os_error.hpp"

namespace vk::platform {
Expected<FileLock, LockError> FileLock::acquire(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  return acquire_at(AT_FDCWD, path, wait);
}

Expected<FileLock, LockError> FileLock::acquire_at(int dir_fd, const std::filesystem::path& path,
                                                   std::chrono::milliseconds wait) {
  // O_NOFOLLOW: a link in the lock file's place must not make this create a file elsewhere.
  // Read-only: flock needs no more, and a lock file that this user cannot write (one left by a run
  // under another user, root's for one) must still serve.
  int fd;
  do {
    fd = ::openat(dir_fd, path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unexpected(LockError{LockError::Kind::Failed, os_error(errno)});
  // flock has no timed form: ask without blocking, and again after short naps until the deadline
  // (short, so that a waiter finds the lock in the moments between another copy's saves).
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto nap = std::chrono::milliseconds(1);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      if (err == EWOULDBLOCK) return unexpected(LockError{LockError::Kind::Busy, "the lock is held by another running copy"});
      return unexpected(LockError{LockError::Kind::Failed, os_error(err)});
    }
    std::this_thread::sleep_for(nap);
    nap = std::min(nap * 2, std::chrono::milliseconds(5));
  }
  return FileLock(fd);
}
FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

}  // namespace vk::platform
