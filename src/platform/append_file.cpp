/*
 * Wraps one descriptor opened with O_APPEND, so the kernel places each write at the current end
 * even while other processes append to the same file. named_by compares device and inode numbers
 * to tell whether a path still names this file. size asks fstat, so the bytes of every writer are
 * counted.
 */
#include "platform/append_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace vk::platform {
Expected<AppendFile, std::string> AppendFile::open(const std::filesystem::path& path) {
  int fd;
  do {
    // Retried when a signal interrupts the open; the 0644 mode applies only when the file is
    // created.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unexpected(os_error(errno));
  return AppendFile(fd);
}
// The moved-from object holds -1, so its destructor closes nothing.
AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool AppendFile::named_by(const std::filesystem::path& path) const {
  struct stat mine {}, named {};
  if (::fstat(fd_, &mine) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  // The same device and inode means the same file; a renamed or removed file no longer matches.
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

Expected<std::uint64_t, std::string> AppendFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return unexpected(os_error(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Expected<void, std::string> AppendFile::append(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A short write is followed by another write for the rest, from offset `done` onwards.
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace vk::platform
