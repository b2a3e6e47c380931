/*
 * Creates a file with O_CREAT|O_EXCL, which fails when the name exists in any form, so taking the
 * name is a single step. The file is closed right away: only the name is reserved. An EEXIST error
 * is reported as already_exists, apart from the other failures.
 */
#include "platform/exclusive_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/os_error.hpp"

namespace vk::platform {

Expected<void, CreateError> create_new_file(const std::filesystem::path& path) {
  int fd;
  do {
    // With O_EXCL the open does not follow a link in that place, which is why even a dangling link
    // fails.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // errno is saved before os_error or anything else can change it.
    const int err = errno;
    return unexpected(
        CreateError{err == EEXIST, os_error(err)});
  }
  ::close(fd);
  return {};
}

}  // namespace vk::platform
