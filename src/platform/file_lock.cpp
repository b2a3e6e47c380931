#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace vk::platform {
Expected<FileLock, std::string> FileLock::acquire(const std::filesystem::path& path) { return acquire_at(AT_FDCWD, path); }

Expected<FileLock, std::string> FileLock::acquire_at(int dir_fd, const std::filesystem::path& path) {
  // O_NOFOLLOW: a link in the lock file's place must not make this create a file elsewhere.
  // Read-only: flock needs no more, and a lock file that this user cannot write (one left by a run
  // under another user, root's for one) must still serve.
  int fd;
  do {
    fd = ::openat(dir_fd, path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unexpected(os_error(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      return unexpected(os_error(err));
    }
  }
  return FileLock(fd);
}
FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

}  // namespace vk::platform
