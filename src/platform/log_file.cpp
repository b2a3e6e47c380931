#include "platform/log_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/file_lock.hpp"
#include "platform/os_error.hpp"

namespace vk::platform {
namespace {
// Several running copies of the program may share the folder. Each learns the file's real size
// before every record and notices when another copy has rotated the file away; rotations take a
// lock file in the folder, so one copy rotates at a time and the others see its result.
constexpr const char* kRotationLock = "rotation.lock";
// After a start that found the lock held, the first rotation waits only this long: another copy's
// own start or rotation is over by then, a stopped copy holds up the start's records no longer.
constexpr std::chrono::milliseconds kLockHeldAtStartWait{250};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Local time; UTC when the local offset cannot be determined.
std::tm civil_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) gmtime_r(&t, &tm);
  return tm;
}
}  // namespace

std::shared_ptr<RotatingLogFile> RotatingLogFile::open(const std::filesystem::path& dir, Options options) {
  auto self = std::make_shared<RotatingLogFile>(Made{}, dir, std::move(options));
  std::lock_guard lock(self->mu_);
  if (!self->follow_folder()) return self;
  // A file already at the limit is rotated before anything is written to it; then the rotated
  // files are cut down to the bound. The start never waits for the lock: when another copy holds
  // it, both are left to the first record that finds the lock free.
  auto rotation = FileLock::acquire_at(self->folder_.get(), kRotationLock, std::chrono::milliseconds(0));
  self->follow_current();
  if (!rotation && rotation.error().busy()) {
    self->lock_wait_ = kLockHeldAtStartWait;
    return self;
  }
  if (self->due(self->size_now(), 0)) self->rotate();
  self->prune(self->options_.keep);
  return self;
}

void RotatingLogFile::write(std::string_view line) {
  std::lock_guard lock(mu_);
  follow_current();
  // A record never straddles two files: rotate first when it would carry the file past the limit.
  if (due(size_now(), line.size())) rotate_if_due(line.size());
  if (!file_.valid()) return;  // the record is lost for this sink only
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(file_.get(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk: the rest of the record is lost
    done += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> RotatingLogFile::problem() const {
  std::lock_guard lock(mu_);
  if (file_.valid() || problem_.empty()) return std::nullopt;
  return problem_;
}

// Keeps `folder_` on the folder that the path names now, made again when it was removed while we
// run (the user opens it from the app). Never through a link in its place: that would lead the
// records, and the removal of old rotated files, into a folder of someone else's.
bool RotatingLogFile::follow_folder() {
  struct stat mine {}, named {};
  if (folder_.valid() && ::fstat(folder_.get(), &mine) == 0 && ::lstat(dir_.c_str(), &named) == 0 &&
      same_file(mine, named))
    return true;
  folder_.reset();
  file_.reset();
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);  // a link in its place is left as it is
  folder_.reset(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder_.valid()) return true;
  const int err = errno;
  problem_ = ::lstat(dir_.c_str(), &named) == 0 && S_ISLNK(named.st_mode)
                 ? fmt::format("the log folder {} is a link", core::text::display(dir_))
                 : fmt::format("the log folder {} cannot be opened: {}", core::text::display(dir_), os_error(err));
  return false;
}

// Keeps `file_` on the file the current name gives: another copy may have rotated it away.
void RotatingLogFile::follow_current() {
  if (!follow_folder()) return;
  const std::string name = current_name();
  struct stat mine {}, named {};
  if (file_.valid() && !(::fstat(file_.get(), &mine) == 0 &&
                         ::fstatat(folder_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(mine, named)))
    file_.reset();
  if (file_.valid()) return;
  // Without blocking: a FIFO at the name would otherwise hold up the start, and every other copy
  // waiting for the rotation lock with it. Without following a link, which would add our records
  // to whatever file it names. What opens is written only when it is a regular file.
  UniqueFd fd(::openat(folder_.get(), name.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  if (!fd.valid()) return refused(name, errno);
  if (::fstat(fd.get(), &mine) != 0) return refused(name, errno);
  if (!S_ISREG(mine.st_mode)) return refused(name, 0);
  // A second name for the file (a hard link the user or another account made) would add our
  // records to a file of theirs, as a symbolic link would.
  if (mine.st_nlink > 1) {
    problem_ = fmt::format("{} has other links", core::text::display(dir_ / name));
    return;
  }
  file_ = std::move(fd);
  problem_.clear();
}

void RotatingLogFile::refused(const std::string& name, int err) {
  const std::string path = core::text::display(dir_ / name);
  struct stat st {};
  const bool there = ::fstatat(folder_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (there && S_ISLNK(st.st_mode)) {
    problem_ = fmt::format("{} is a link", path);
  } else if ((there && !S_ISREG(st.st_mode)) || err == 0) {
    problem_ = fmt::format("{} is not a regular file", path);
  } else {
    problem_ = fmt::format("{} cannot be opened: {}", path, os_error(err));
  }
}

// The current file's size now, every copy's records included; 0 without a file.
std::uint64_t RotatingLogFile::size_now() const {
  struct stat st {};
  if (!file_.valid() || ::fstat(file_.get(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Whether a file of `size` bytes must be rotated before a record of `bytes` (0: at start, where a
// file at the limit already is).
bool RotatingLogFile::due(std::uint64_t size, std::size_t bytes) const {
  return size > 0 && (bytes == 0 ? size >= options_.max_bytes : size + bytes > options_.max_bytes);
}

void RotatingLogFile::rotate_if_due(std::size_t bytes) {
  // Once a holder has outlasted the wait, later records only ask, so that a stopped copy costs one
  // wait at most; the record then goes to the current file and the next one asks again.
  auto rotation = FileLock::acquire_at(folder_.get(), kRotationLock, lock_wait_);
  const bool stuck = !rotation && rotation.error().busy();
  lock_wait_ = stuck ? std::chrono::milliseconds(0) : kRotationLockWait;
  if (stuck) return;
  // Without the lock for another reason (a folder we may not create files in) the rotation still
  // happens, alone.
  // Another copy may have rotated while we waited: judge the file the name gives now.
  follow_current();
  if (due(size_now(), bytes)) rotate();
}

// Under the rotation lock, with `file_` the current file.
void RotatingLogFile::rotate() {
  file_.reset();
  prune(options_.keep > 0 ? options_.keep - 1 : 0);
  const std::string name = current_name();
  struct stat st {};
  if (auto target = free_rotated_name();
      target && ::fstatat(folder_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    ::renameat(folder_.get(), name.c_str(), folder_.get(), target->c_str());
  follow_current();
}

// Removes the oldest rotated files (the stem, "_", any text, ".log", ordered by the text between)
// until `keep` remain. Only regular files count: a link or a folder of such a name is not ours.
void RotatingLogFile::prune(std::size_t keep) {
  const std::string prefix = options_.stem + "_";
  std::vector<std::string> found;
  {
    const int fd = ::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
      ::close(fd);
      return;
    }
    while (const dirent* e = ::readdir(listing)) {
      const std::string_view name = e->d_name;
      if (name.size() < prefix.size() + 4 || !name.starts_with(prefix) || !name.ends_with(".log")) continue;
      struct stat st {};
      if (::fstatat(folder_.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        found.emplace_back(name);
    }
    ::closedir(listing);
  }
  auto between = [&](const std::string& name) {
    return std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
  };
  std::sort(found.begin(), found.end(), [&](const auto& a, const auto& b) { return between(a) < between(b); });
  for (std::size_t k = 0; k + keep < found.size(); ++k) ::unlinkat(folder_.get(), found[k].c_str(), 0);
}

// The name for a rotation now: the stem and the local date and time; when another rotation of the
// same second has it, the same with "_001", "_002"... added, which the rotated-file listing counts
// and orders right after it, so nothing is kept beyond the bound.
std::optional<std::string> RotatingLogFile::free_rotated_name() const {
  const std::tm tm = civil_now();
  const std::string base = fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", options_.stem, tm.tm_year + 1900,
                                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  for (int n = 0; n < 1000; ++n) {
    std::string name = n == 0 ? base + ".log" : fmt::format("{}_{:03}.log", base, n);
    struct stat st {};
    if (::fstatat(folder_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return name;
  }
  return std::nullopt;
}

}  // namespace vk::platform
