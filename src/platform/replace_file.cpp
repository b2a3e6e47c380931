/*
 * Writes the bytes to a randomly suffixed file beside the target, created exclusively and
 * owner-only, then sets its mode, fsyncs and closes it before replace_durably moves it over the
 * target. Any failure after creation removes the temporary file and returns a message naming the
 * failed step.
 */
#include "platform/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"

namespace vk::platform {
namespace fs = std::filesystem;
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string errno_text() { return std::strerror(errno); }

}  // namespace

Expected<void, std::string> replace_executable(const fs::path& target, std::span<const unsigned char> bytes) {
  const std::string shown = core::text::display(target);
  // Keep the old file's permission bits; a new file gets rwxr-xr-x.
  mode_t mode = 0755;
  // An old mode of 0644 becomes 0744: only the owner's execute bit is added, and the file-type
  // bits are masked off.
  if (struct stat st{}; ::stat(target.c_str(), &st) == 0) mode = (st.st_mode & 07777) | S_IXUSR;

  fs::path temp = target;
  temp += ".update-" + random_hex_token(8);
  // Exclusive creation, owner-only until complete: nothing else can have opened or swapped it.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return unexpected(fmt::format("Could not create {}: {}", core::text::display(temp), errno_text()));
  // Removes the temporary file, ignoring removal errors, and returns the message as the error.
  auto discard = [&](std::string why) {
    std::error_code ec;
    fs::remove(temp, ec);
    return unexpected(std::move(why));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried; a short write advances done, and the loop writes the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return discard(fmt::format("Could not write the update beside {}: {}", shown, errno_text()));
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd.get(), mode) != 0) return discard(fmt::format("Could not make the update executable: {}", errno_text()));
  if (::fsync(fd.get()) != 0) return discard(fmt::format("Could not write the update beside {}: {}", shown, errno_text()));
  // Releasing the descriptor keeps the Fd destructor from closing it a second time, and a failing
  // close still counts as a failed write.
  if (::close(fd.release()) != 0) return discard(fmt::format("Could not write the update beside {}: {}", shown, errno_text()));
  if (auto replaced = replace_durably(temp, target); !replaced)
    return discard(fmt::format("Could not replace {}: {}", shown, replaced.error()));
  return {};
}

}  // namespace vk::platform
