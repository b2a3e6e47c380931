#pragma once
// For tests and benchmarks that hold a child's pipe themselves: the program reads its children's
// output through run_capture.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "core/expected.hpp"
#include "platform/os_error.hpp"

namespace vk::platform {

// Reads `fd` to end of file. Interrupted reads are retried.
inline Expected<std::string, std::string> read_all(int fd) {
  std::string out;
  std::array<char, 16384> buf;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      out.append(buf.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return unexpected(os_error(errno));
    }
  }
}

}  // namespace vk::platform
