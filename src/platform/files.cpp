/*
 * Wraps POSIX calls for whole-file reads and writes, positional reads, durable renames and path
 * comparison, turning a failing errno into the text that os_error gives. The local Fd owns one
 * descriptor and closes it on every early return, while write_all and sync_path close it
 * themselves so that a failed close is reported instead of lost. write_unique_file and
 * remove_unique_leftovers build and recognise names through the same helpers, so whatever the
 * first leaves the second can find. replace_durably runs its steps in a fixed order: sync the
 * file, rename, then sync the folder.
 */
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/random.hpp"

namespace vk::platform {
namespace {
// Components as the same-file test sees them, by Linux's rules: only "/" separates, empty and "."
// parts vanish, a leading "/" is a root component, and every name compares byte for byte.
std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> out;
  // The root is a component of its own, so "/v/a" and "v/a" differ; "/v//./a/" yields {"/", "v",
  // "a"}.
  if (!text.empty() && text[0] == '/') out.emplace_back("/");
  std::string part;
  auto flush = [&] {
    // Empty and "." parts are dropped; ".." stays as an ordinary name and is never resolved.
    if (!part.empty() && part != ".") out.push_back(part);
    part.clear();
  };
  for (char c : text) {
    if (c == '/') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  return out;
}

// Owns at most one descriptor, -1 meaning none; copying is deleted so that each descriptor is
// closed exactly once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor out without closing it, after which closing it falls to the caller.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and answers the close's errno (0 on success).
  int close() {
    // fd_ becomes -1 even when close fails, so the destructor never closes the number a second
    // time.
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};
}  // namespace

Expected<std::string, std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer that may never come.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unexpected(os_error(errno));
  // The type is checked on the opened descriptor, so a file swapped in after the check cannot
  // change what is read.
  if (!S_ISREG(st.st_mode)) return unexpected(std::string("not a regular file"));
  const auto too_large = [&] { return "file is larger than " + std::to_string(max_bytes) + " bytes"; };
  // The size stated by fstat refuses an oversized file before any byte is read.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return unexpected(too_large());
  // The file may grow while it is read: stop one byte past the limit.
  std::string out;
  char buf[65536];
  for (;;) {
    // With max_bytes 10 and 10 bytes read, room is 1: the next read takes at most one byte, and a
    // byte that does arrive trips the size check below.
    const std::uint64_t room = max_bytes + 1 - out.size();
    const ssize_t n = ::read(fd.get(), buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, room)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_error(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) return unexpected(too_large());
  }
  return out;
}

Expected<std::filesystem::path, std::string> final_link_target(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::path at = path;
  // As many hops as the kernel itself follows before it gives up with ELOOP.
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(at, ec);
    // Checked before ec: a missing path comes back as not_found with the error set, and a missing
    // end is answered as the final target.
    if (st.type() == fs::file_type::not_found) return at;
    if (ec) return unexpected(os_error(ec.value()));
    if (st.type() != fs::file_type::symlink) return at;
    fs::path next = fs::read_symlink(at, ec);
    if (ec) return unexpected(os_error(ec.value()));
    // A relative target is joined to the link's folder without normalising: "/a/b" pointing at
    // "../c" gives "/a/../c".
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return unexpected(os_error(ELOOP));
}

Expected<InputFile, std::string> InputFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(os_error(errno));
  return InputFile(fd);
}
// The moved-from object holds -1, so only the new owner closes the descriptor.
InputFile::InputFile(InputFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}
Expected<std::size_t, std::error_code> InputFile::read_at(std::uint64_t offset, char* out, std::size_t len) {
  for (;;) {
    // pread leaves no shared position behind and may answer fewer bytes than asked; EINTR is
    // retried.
    ssize_t n = ::pread(fd_, out, len, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return unexpected(std::error_code(errno, std::system_category()));
  }
}
Expected<std::uint64_t, std::error_code> InputFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return unexpected(std::error_code(errno, std::system_category()));
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {
Expected<void, std::string> sync_fd(int fd) {
  // An interrupted fsync is simply tried again.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return unexpected(os_error(errno));
  }
  return {};
}

// Opens `path` (a file, or a folder with O_DIRECTORY) only to sync it.
Expected<void, std::string> sync_path(const std::filesystem::path& path, int flags) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
  if (fd.get() < 0) return unexpected(os_error(errno));
  if (auto s = sync_fd(fd.get()); !s) return s;
  // A failing close is reported as a failure of the sync, not ignored.
  if (int e = fd.close(); e != 0) return unexpected(os_error(e));
  return {};
}
}  // namespace

namespace {
// The one name form of write_unique_file's files, which remove_unique_leftovers recognises:
// "<target's stem>.<16 lower-case hexadecimal digits>.<extension>".
constexpr std::size_t kUniqueDigits = 16;
std::string unique_prefix(const std::filesystem::path& target) { return target.stem().string() + "."; }
std::string unique_suffix(std::string_view extension) { return "." + std::string(extension); }
std::string unique_name(const std::filesystem::path& target, std::string_view extension) {
  // For a target "a.b.json" the prefix is "a.b." because stem drops only the last extension; for
  // ".hidden" the stem is the whole name.
  return unique_prefix(target) + random_hex_token(kUniqueDigits) + unique_suffix(extension);
}
bool is_unique_name(std::string_view name, const std::filesystem::path& target, std::string_view extension) {
  const std::string prefix = unique_prefix(target), suffix = unique_suffix(extension);
  // The length check comes first, so the substr below always lies inside the name.
  if (name.size() != prefix.size() + kUniqueDigits + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  const std::string_view digits = name.substr(prefix.size(), kUniqueDigits);
  // Only lower-case hexadecimal digits count; an upper-case digit makes the name foreign.
  return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Expected<void, std::string> write_all(Fd& fd, std::string_view bytes, Sync sync) {
  std::size_t done = 0;
  // write may take only part of the bytes, so the loop continues from where it stopped.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (sync == Sync::Yes)
    if (auto s = sync_fd(fd.get()); !s) return s;
  if (int e = fd.close(); e != 0) return unexpected(os_error(e));
  return {};
}
}  // namespace

Expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes, Sync sync) {
  // Unlike write_unique_file, this opens through a link and truncates whatever file is already
  // there; 0666 is narrowed by the umask.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return unexpected(os_error(errno));
  return write_all(fd, bytes, sync);
}

Expected<std::filesystem::path, std::string> write_unique_file(const std::filesystem::path& target,
                                                               std::string_view extension, std::string_view bytes,
                                                               Sync sync) {
  // 64 random bits: a name that is taken all the same is only tried again, never opened.
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path path = target.parent_path() / unique_name(target, extension);
    // O_CREAT with O_EXCL fails with EEXIST on any existing name, a link included, so no foreign
    // file is ever written.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd.get() < 0) {
      // A taken name is retried at most eight more times; any other error ends the call at once.
      if (errno == EEXIST && attempt < 8) continue;
      return unexpected(os_error(errno));
    }
    // A failed write or sync removes the new file before the error is answered.
    if (auto w = write_all(fd, bytes, sync); !w) {
      ::unlink(path.c_str());
      return unexpected(std::move(w).error());
    }
    return path;
  }
}

std::size_t remove_unique_leftovers(const std::filesystem::path& target, std::string_view extension) {
  std::filesystem::path folder = target.parent_path();
  // A bare file name lives in the current folder.
  if (folder.empty()) folder = ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened or listed removes nothing and answers 0, never an error.
  if (dir.get() < 0) return 0;
  // fdopendir takes a descriptor that closedir later closes, so listing uses a second one while
  // dir stays open for fstatat and unlinkat in the same folder.
  const int listing_fd = ::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return 0;
  DIR* listing = ::fdopendir(listing_fd);
  if (!listing) {
    ::close(listing_fd);
    return 0;
  }
  // Names are gathered first and removed only after the listing is closed, so removal never
  // disturbs readdir.
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(listing))
    if (is_unique_name(e->d_name, target, extension)) found.emplace_back(e->d_name);
  ::closedir(listing);
  std::size_t removed = 0;
  for (const std::string& name : found) {
    // Not through a link, and only a file of ours: unlinkat removes the name itself, never what a
    // link names.
    struct stat st {};
    // An entry that vanished, cannot be stat'ed, is not a regular file or belongs to another user
    // is passed over.
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    // A removal that fails is not counted.
    if (::unlinkat(dir.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

Expected<void, std::string> remove_file(const std::filesystem::path& path) {
  // ENOENT counts as success, so removing twice is harmless.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return unexpected(os_error(errno));
  return {};
}

Expected<void, std::string> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // On POSIX std::rename replaces an existing file at `to` in one step.
  if (std::rename(from.c_str(), to.c_str()) != 0) return unexpected(os_error(errno));
  return {};
}

Expected<void, std::string> replace_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Each step stops at the first failure; a failure of the folder sync is reported although the
  // rename has already happened.
  if (auto s = sync_path(from, 0); !s) return s;
  if (auto r = rename_file(from, to); !r) return r;
  std::filesystem::path folder = to.parent_path();
  if (folder.empty()) folder = ".";
  return sync_path(folder, O_DIRECTORY);
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ea, eb;
  // canonical fails for a path that does not exist, which selects the fallback below.
  std::filesystem::path ca = std::filesystem::canonical(a, ea);
  std::filesystem::path cb = std::filesystem::canonical(b, eb);
  if (!ea && !eb) return same_path(ca, cb);
  // If either path fails to resolve, both are compared as written, so a relative and an absolute
  // spelling then differ.
  return same_path(a, b);
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a.string()) == components(b.string());
}

}  // namespace vk::platform
