#include "platform/partial_records.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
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

// Record files are named "<pid>-<token>.rec"; ".tmp" while written where nameless files are not
// available.
constexpr std::size_t kTokenDigits = 32;
enum class RecordName { None, Complete, Temporary };
RecordName record_name_kind(std::string_view name) {
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || name.size() != dash + 1 + kTokenDigits + 4 ||
      name.substr(0, dash).find_first_not_of("0123456789") != std::string_view::npos ||
      name.substr(dash + 1, kTokenDigits).find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return RecordName::None;
  const std::string_view suffix = name.substr(dash + 1 + kTokenDigits);
  return suffix == ".rec" ? RecordName::Complete : suffix == ".tmp" ? RecordName::Temporary : RecordName::None;
}

// The header, device and inode (at most 20 digits each) with their separators, and a path.
constexpr std::size_t kMaxRecordBytes = kHeader.size() + 20 + 1 + 20 + 1 + PATH_MAX;

struct Recorded {
  unsigned long long dev = 0, ino = 0;
  std::string path;
};

// The record in `fd`, read from its start and never past a record's size: no value for a text that
// is no record; an error when the file could not be read.
Expected<std::optional<Recorded>, int> read_record(int fd) {
  std::string text(kMaxRecordBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxRecordBytes) return std::optional<Recorded>();
  std::string_view rest(text.data(), got);
  if (!rest.starts_with(kHeader)) return std::optional<Recorded>();
  rest.remove_prefix(kHeader.size());
  Recorded r;
  auto number = [&](unsigned long long& v, char after) {
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    if (ec != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != after) return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()) + 1);
    return true;
  };
  if (!number(r.dev, ' ') || !number(r.ino, '\n') || rest.empty() || rest.find('\0') != std::string_view::npos)
    return std::optional<Recorded>();
  r.path = std::string(rest);
  return std::optional<Recorded>(std::move(r));
}

// What became of an ended record's partial file.
enum class Outcome {
  Removed,    // it was the file recorded, and is gone now
  NotItsOwn,  // gone already, or the path names something the record may not take
  Unknown,    // it could not be looked at or removed: the record must stay for a later start
};

// A failure that shows the path names nothing (any more).
bool names_nothing(int error) { return error == ENOENT || error == ENOTDIR; }

// Removes the partial file of an ended record when the path still names the file recorded and has
// the form of a partial name: a path that a record names is never trusted further than that.
Outcome remove_recorded_partial(const Recorded& r, const std::function<bool(std::string_view)>& is_partial_name) {
  const fs::path path(r.path);
  if (!path.is_absolute() || !path.has_filename()) return Outcome::NotItsOwn;
  const std::string name = path.filename().native();
  if (!is_partial_name || !is_partial_name(name)) return Outcome::NotItsOwn;
  UniqueFd parent(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return names_nothing(errno) ? Outcome::NotItsOwn : Outcome::Unknown;
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return names_nothing(errno) ? Outcome::NotItsOwn : Outcome::Unknown;
  if (!S_ISREG(st.st_mode) || st.st_dev != r.dev || st.st_ino != r.ino) return Outcome::NotItsOwn;
  if (::unlinkat(parent.get(), name.c_str(), 0) != 0) return names_nothing(errno) ? Outcome::NotItsOwn : Outcome::Unknown;
  return Outcome::Removed;
}

// A file of the records folder that has a record's name, opened as a record is opened: never
// following a link, never blocking (a FIFO), and only when it is a regular file no larger than a
// record.
struct OpenedRecord {
  UniqueFd fd;
  int error = 0;  // without a descriptor: why it could not be opened; 0 when the file is no record
};
OpenedRecord open_record(int folder, const std::string& name) {
  OpenedRecord r{UniqueFd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC))};
  if (!r.fd.valid()) {
    r.error = errno == ELOOP ? 0 : errno;  // ELOOP: a link
    return r;
  }
  struct stat self {};
  if (::fstat(r.fd.get(), &self) != 0) {
    r.error = errno;
    r.fd.reset();
  } else if (!S_ISREG(self.st_mode) || self.st_size < 0 || static_cast<std::size_t>(self.st_size) > kMaxRecordBytes) {
    r.fd.reset();
  }
  return r;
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
  // Whole, so that a start from another working folder reads the same path.
  const fs::path recorded = fs::absolute(partial, ec);
  if (ec) return unexpected(ec.message());
  fs::create_directories(dir, ec);
  if (ec) return unexpected(ec.message());
  const std::string name = std::to_string(::getpid()) + "-" + random_hex_token(kTokenDigits);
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
  text << kHeader << st.st_dev << ' ' << st.st_ino << '\n' << recorded.native();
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

namespace {
struct NamedRecord {
  std::string name;
  RecordName kind;
};

// The names in the records folder that have a record's form; nothing when the folder cannot be
// listed.
std::optional<std::vector<NamedRecord>> list_record_names(int folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(nullptr, ::closedir);
  if (int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    listing.reset(::fdopendir(fd));
    if (!listing) ::close(fd);
  }
  if (!listing) return std::nullopt;
  std::vector<NamedRecord> names;
  while (const dirent* e = ::readdir(listing.get()))
    if (RecordName kind = record_name_kind(e->d_name); kind != RecordName::None) names.push_back({e->d_name, kind});
  return names;
}

// Every record looked at once: the ended ones, and what the records still owned name (the partial
// files of running exports, which no ended record may take away, even when it names the same file:
// a freed inode is soon reused).
struct Survey {
  std::vector<NamedRecord> ended;
  std::set<std::string> live_paths;
  std::set<std::pair<unsigned long long, unsigned long long>> live_files;
};

// Each record is open only while it is looked at, so that any number of them can be gone through
// with few descriptors. A record that cannot be looked at may be a running export's: then the
// running ones are not all known, and there is no survey.
std::optional<Survey> survey_records(int folder, const fs::path& dir, std::vector<NamedRecord> names,
                                     const std::function<void(const fs::path&, std::string_view)>& passed_over) {
  Survey survey;
  for (auto& [name, kind] : names) {
    // Records are regular files that this user's program made: anything else under such a name
    // (a socket, another user's file that we may not even open) is no running export's and must
    // not stop the sweep of the rest.
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return std::nullopt;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      if (passed_over) passed_over(dir / name, S_ISREG(st.st_mode) ? "it belongs to another user" : "it is not a regular file");
      continue;
    }
    auto [fd, error] = open_record(folder, name);
    if (!fd.valid()) {
      if (error == 0 || error == ENOENT) continue;  // no record, or removed meanwhile
      return std::nullopt;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      survey.ended.push_back({std::move(name), kind});
    } else if (errno != EWOULDBLOCK) {
      return std::nullopt;
    } else if (kind == RecordName::Complete) {
      auto live = read_record(fd.get());
      if (!live) return std::nullopt;
      if (*live) {
        survey.live_paths.insert((*live)->path);
        survey.live_files.emplace((*live)->dev, (*live)->ino);
      }
    }
  }
  return survey;
}

// One ended record, under its lock again: another copy of the program sweeping at the same time
// takes it in turn and finds it gone. The record goes only once its partial file is gone or is
// known not to be its own; one that could not be looked at stays for a later start. Answers the
// partial file removed, if any.
std::optional<fs::path> sweep_ended_record(int folder, const NamedRecord& record, const Survey& survey,
                                           const std::function<bool(std::string_view)>& is_partial_name) {
  UniqueFd fd = open_record(folder, record.name).fd;
  struct stat self {}, named {};
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  if (::fstat(fd.get(), &self) != 0 || self.st_nlink == 0) return std::nullopt;  // cleared meanwhile
  std::optional<fs::path> removed;
  if (record.kind == RecordName::Complete) {
    auto r = read_record(fd.get());
    if (!r) return std::nullopt;
    // A text that is no record names nothing to look for.
    if (*r && !survey.live_paths.contains((*r)->path) && !survey.live_files.contains({(*r)->dev, (*r)->ino})) {
      const Outcome outcome = remove_recorded_partial(**r, is_partial_name);
      if (outcome == Outcome::Unknown) return std::nullopt;
      if (outcome == Outcome::Removed) removed = (*r)->path;
    }
  }
  // A half-written record, or one done with, goes too; but only the very file that was read.
  if (::fstatat(folder, record.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == self.st_dev &&
      named.st_ino == self.st_ino)
    ::unlinkat(folder, record.name.c_str(), 0);
  return removed;
}
}  // namespace

std::vector<fs::path> sweep_partial_records(const fs::path& dir,
                                            const std::function<bool(std::string_view)>& is_partial_name,
                                            const std::function<void(const fs::path&, std::string_view)>& passed_over) {
  std::vector<fs::path> removed;
  // A link in the folder's place leads elsewhere: what is there is not ours to sweep.
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return removed;
  auto names = list_record_names(folder.get());
  if (!names) return removed;
  // First every record, then each ended one.
  const auto survey = survey_records(folder.get(), dir, std::move(names).value(), passed_over);
  if (!survey) return removed;
  for (const NamedRecord& record : survey->ended)
    if (auto partial = sweep_ended_record(folder.get(), record, *survey, is_partial_name)) removed.push_back(*partial);
  return removed;
}

}  // namespace vk::platform
