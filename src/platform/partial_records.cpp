#include "platform/partial_records.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "core/identity.hpp"
#include "platform/folders.hpp"
#include "platform/random.hpp"

namespace vk::platform {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kHeader = "vk-partial 1\n";

std::string errno_text() { return std::strerror(errno); }

bool write_whole(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void sync_dir(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}
}  // namespace

Expected<fs::path, std::string> app_partial_records_dir() {
  auto base = local_data_dir();
  if (!base) return base;
  return *base / std::string(identity::kIdentifier) / "reserved-partials";
}

PartialRecord& PartialRecord::operator=(PartialRecord&& o) noexcept {
  if (this != &o) {
    clear();
    file_ = std::exchange(o.file_, {});
    lock_ = std::move(o.lock_);
  }
  return *this;
}

Expected<PartialRecord, std::string> PartialRecord::write(const fs::path& dir, const fs::path& partial) {
  struct stat st {};
  if (::stat(partial.c_str(), &st) != 0) return unexpected(errno_text());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return unexpected(ec.message());
  const std::string name = std::to_string(::getpid()) + "-" + random_hex_token();
  const fs::path final_name = dir / (name + ".rec");
  PartialRecord record;
  // Written, flushed and locked before the record can be seen under its name, so a sweep never
  // takes a live one for dead: a nameless file linked in when complete, else a temporary name.
  fs::path temp;
  record.lock_.reset(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!record.lock_.valid()) {
    temp = dir / (name + ".tmp");
    record.lock_.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!record.lock_.valid()) return unexpected(errno_text());
  }
  auto undo = [&] {
    std::string why = errno_text();
    if (!temp.empty()) ::unlink(temp.c_str());
    return unexpected(why);
  };
  std::ostringstream text;
  text << kHeader << st.st_dev << ' ' << st.st_ino << '\n' << partial.native();
  if (::flock(record.lock_.get(), LOCK_EX) != 0 || !write_whole(record.lock_.get(), text.str()) ||
      ::fsync(record.lock_.get()) != 0)
    return undo();
  if (temp.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(record.lock_.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, final_name.c_str(), AT_SYMLINK_FOLLOW) != 0) return undo();
  } else if (::rename(temp.c_str(), final_name.c_str()) != 0) {
    return undo();
  }
  record.file_ = final_name;
  sync_dir(dir);
  return record;
}

void PartialRecord::clear() {
  // Unlinked while still locked: a sweep that opened it meanwhile sees it gone once it gets the lock.
  if (!file_.empty()) ::unlink(file_.c_str());
  file_.clear();
  lock_.reset();
}

std::vector<fs::path> sweep_partial_records(const fs::path& dir) {
  std::vector<fs::path> removed;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path file = it->path();
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // still owned
    struct stat self {};
    if (::fstat(fd.get(), &self) != 0 || self.st_nlink == 0 || !S_ISREG(self.st_mode)) continue;  // cleared meanwhile
    auto text = read_all(fd.get());
    if (text && file.extension() == ".rec" && text->starts_with(kHeader)) {
      std::istringstream in(text->substr(kHeader.size()));
      unsigned long long dev = 0, ino = 0;
      std::string line;
      if (in >> dev >> ino && in.get() == '\n') {
        const std::string path(std::istreambuf_iterator<char>(in), {});
        struct stat st {};
        if (!path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev &&
            st.st_ino == ino && ::unlink(path.c_str()) == 0)
          removed.emplace_back(path);
      }
    }
    // A half-written record, or one done with, goes too.
    ::unlink(file.c_str());
  }
  return removed;
}

}  // namespace vk::platform
