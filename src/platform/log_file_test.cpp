#include "platform/log_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.hpp"
#include "temp_dir.hpp"

namespace vk::log {
namespace {
namespace fs = std::filesystem;

const std::string kLinePattern = R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\]\[[^\]]+\] .*)";

using test_support::read_file;
using test_support::write_file;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The rotation stamp of a moment, in local time.
std::string stamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
  return buf;
}

class LogFileTest : public ::testing::Test {
 protected:
  void TearDown() override { shutdown(); }

  Config config(std::uintmax_t max_bytes = kMaxFileBytes) const {
    Config c;
    c.to_stdout = false;
    c.file = platform::RotatingLogFile::open(dir_, {.max_bytes = max_bytes});
    return c;
  }
  fs::path current() const { return dir_ / "vola-kesti.log"; }
  // File names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> rotated() const {
    std::vector<std::string> out;
    for (auto& n : names())
      if (n.rfind("vola-kesti_", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".log") == 0) out.push_back(n);
    return out;
  }

  test_support::TempDir dir_{"log"};
};

// At start, a file below the limit keeps growing; one at the limit is rotated before any write.
TEST_F(LogFileTest, StartRotatesOnlyAFileAtTheLimit) {
  struct Case {
    std::uintmax_t existing;
    bool rotated_at_start;
  };
  for (const Case c : {Case{4'999'999, false}, Case{5'000'000, true}}) {
    SCOPED_TRACE(c.existing);
    shutdown();
    for (auto& n : names()) fs::remove(dir_ / n);
    write_file(current(), "first line\n");
    fs::resize_file(current(), c.existing);

    const std::time_t before = std::time(nullptr);
    configure(config());
    const std::time_t after = std::time(nullptr);
    auto after_start = rotated();
    if (c.rotated_at_start) {
      ASSERT_EQ(after_start.size(), 1u);
      std::set<std::string> allowed;
      for (std::time_t t = before; t <= after; ++t) allowed.insert("vola-kesti_" + stamp(t) + ".log");
      EXPECT_TRUE(allowed.count(after_start[0])) << after_start[0];
      EXPECT_EQ(fs::file_size(dir_ / after_start[0]), c.existing);
      EXPECT_EQ(read_file(dir_ / after_start[0]).substr(0, 11), "first line\n");
      EXPECT_EQ(fs::file_size(current()), 0u);
    } else {
      EXPECT_TRUE(after_start.empty());
      EXPECT_EQ(fs::file_size(current()), c.existing);
    }

    // The first record that would pass the limit goes whole to a fresh file.
    info(kRoot, "after start");
    flush();
    auto files = rotated();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::file_size(dir_ / files[0]), c.existing);
    auto current_lines = lines_of(read_file(current()));
    ASSERT_EQ(current_lines.size(), 1u);
    EXPECT_TRUE(current_lines[0].ends_with("[INFO][vola_kesti_lib] after start")) << current_lines[0];
  }
}

TEST_F(LogFileTest, RecordLandsWholeOnOneSideOfTheLimit) {
  const std::string sample = format_line(Level::Info, kRoot, "0123456789") + "\n";
  struct Case {
    std::size_t room;  // bytes left below the limit before the record
    bool rotates;
  };
  for (const Case c : {Case{sample.size(), false}, Case{sample.size() - 1, true}}) {
    SCOPED_TRACE(c.room);
    shutdown();
    for (auto& n : names()) fs::remove(dir_ / n);
    const std::uintmax_t limit = 200;
    const std::string before(limit - c.room, 'x');
    write_file(current(), before);
    configure(config(limit));
    info(kRoot, "0123456789");
    flush();
    if (c.rotates) {
      auto files = rotated();
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(read_file(dir_ / files[0]), before);
      auto lines = lines_of(read_file(current()));
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].ends_with("] 0123456789"));
    } else {
      EXPECT_TRUE(rotated().empty());
      EXPECT_EQ(fs::file_size(current()), limit);
    }
  }
}

// Rotated files are cut by the stamp in their name (not their age on disk); other files stay.
TEST_F(LogFileTest, AtMostFiveRotatedFilesRemain) {
  const std::vector<std::string> stamps = {"2020-01-01_00-00-05", "2020-01-01_00-00-01", "2020-01-01_00-00-06",
                                           "2020-01-01_00-00-03", "2020-01-01_00-00-02", "2020-01-01_00-00-04",
                                           "2019-12-31_23-59-59"};
  const std::vector<std::string> others = {"vola-kesti.log.bak", "vola-kesti_2000-01-01_00-00-00.log.bak", "other_2000.log",
                                           "notes.txt"};
  struct Case {
    std::size_t rotated_before;
    bool rotation_due;
    std::vector<std::string> survivors;  // stamps of the old rotated files left
  };
  const Case cases[] = {
      // Six rotated files and a rotation due: the two oldest go, the new one joins.
      {6, true, {"2020-01-01_00-00-03", "2020-01-01_00-00-04", "2020-01-01_00-00-05", "2020-01-01_00-00-06"}},
      // Seven and nothing due: cut down to five at start.
      {7, false,
       {"2020-01-01_00-00-02", "2020-01-01_00-00-03", "2020-01-01_00-00-04", "2020-01-01_00-00-05", "2020-01-01_00-00-06"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotated_before);
    shutdown();
    for (auto& n : names()) fs::remove(dir_ / n);
    for (std::size_t k = 0; k < c.rotated_before; ++k) write_file(dir_ / ("vola-kesti_" + stamps[k] + ".log"), stamps[k]);
    for (auto& o : others) write_file(dir_ / o, o);
    write_file(current(), std::string(c.rotation_due ? 100 : 10, 'x'));
    configure(config(100));

    auto files = rotated();
    std::vector<std::string> expected;
    for (auto& s : c.survivors) expected.push_back("vola-kesti_" + s + ".log");
    if (c.rotation_due) {
      ASSERT_EQ(files.size(), 5u);
      auto fresh = std::find_if(files.begin(), files.end(), [](auto& n) { return n.rfind("vola-kesti_2020", 0) != 0; });
      ASSERT_NE(fresh, files.end());
      EXPECT_EQ(read_file(dir_ / *fresh), std::string(100, 'x'));
      files.erase(fresh);
    }
    EXPECT_EQ(files, expected);
    for (auto& o : others) EXPECT_EQ(read_file(dir_ / o), o);
  }
}

// A rotation whose time-stamped name is taken picks a variant that pruning counts and orders just
// after the taken one; the older file keeps its name and its bytes. The names of the seconds the
// rotation may fall in are taken first; a rotation that a stalled machine makes after them finds
// its name free, which shows nothing, and is tried again from a fresh start.
TEST_F(LogFileTest, ClashingRotatedNameTakesACountedVariant) {
  constexpr int kTries = 20;
  for (int attempt = 1;; ++attempt) {
    shutdown();
    for (auto& n : names()) fs::remove(dir_ / n);
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> taken;
    for (std::time_t t = now; t <= now + 3; ++t) {
      taken.push_back("vola-kesti_" + stamp(t) + ".log");
      write_file(dir_ / taken.back(), "old " + stamp(t));
    }
    write_file(current(), std::string(50, 'c'));
    configure(config(50));

    auto files = rotated();
    ASSERT_EQ(files.size(), 5u);
    auto fresh = std::find_if(files.begin(), files.end(), [&](auto& n) { return !std::count(taken.begin(), taken.end(), n); });
    ASSERT_NE(fresh, files.end());
    if (fresh->size() == taken.front().size()) {
      // A plain time-stamped name: the rotation came after every taken second.
      ASSERT_LT(attempt, kTries) << "no rotation of " << kTries << " fell within the seconds whose names were taken";
      continue;
    }
    for (auto& n : names()) EXPECT_FALSE(n.ends_with(".bak")) << n;
    ASSERT_NE(fresh, files.begin());
    const std::string base = *(fresh - 1);  // the taken name it follows in pruning's order
    EXPECT_TRUE(fresh->starts_with(base.substr(0, base.size() - 4))) << *fresh << " after " << base;
    EXPECT_EQ(read_file(dir_ / *fresh), std::string(50, 'c'));
    for (std::time_t t = now; t <= now + 3; ++t) EXPECT_EQ(read_file(dir_ / ("vola-kesti_" + stamp(t) + ".log")), "old " + stamp(t));
    EXPECT_EQ(fs::file_size(current()), 0u);
    break;
  }
}

TEST_F(LogFileTest, LogFolderIsCreatedWhenMissing) {
  Config c = config();
  c.file = platform::RotatingLogFile::open(dir_ / "a" / "logs");
  configure(c);
  warn("vola_kesti_lib::support", "made");
  flush();
  auto lines = lines_of(read_file(dir_ / "a" / "logs" / "vola-kesti.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kLinePattern)));
  EXPECT_TRUE(lines[0].ends_with("[WARN][vola_kesti_lib::support] made"));
}

// Many threads writing across a rotation: every line stays whole, in one file, and none is lost.
TEST_F(LogFileTest, ConcurrentWritersNeverSplitALine) {
  std::mutex mu;
  std::vector<std::string> page;
  // About 250 kB in all: one rotation (two within one second would still keep both, under two names).
  constexpr std::uintmax_t kLimit = 150'000;
  Config c = config(kLimit);
  c.page = [&](const std::string& line, int) {
    std::lock_guard lock(mu);
    page.push_back(line);
  };
  configure(c);
  constexpr int kThreads = 8, kEach = 300;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < kEach; ++i) info("vola_kesti_lib::test", "writer={} record={} {}", t, i, std::string(t * 7, 'p'));
      });
  }
  flush();
  std::set<std::string> seen;
  const std::regex record(R"(\[[^\]]+\]\[[^\]]+\]\[INFO\]\[vola_kesti_lib::test\] writer=(\d) record=(\d+) (p*))");
  for (auto& n : names()) {
    const std::string text = read_file(dir_ / n);
    EXPECT_LE(text.size(), kLimit) << n;
    ASSERT_TRUE(text.empty() || text.back() == '\n') << n;
    for (auto& l : lines_of(text)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, record)) << l;
      EXPECT_EQ(m[3].length(), std::stoi(m[1].str()) * 7) << l;
      EXPECT_TRUE(seen.insert(m[1].str() + "/" + m[2].str()).second) << l;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_GE(rotated().size(), 1u);
  std::lock_guard lock(mu);
  EXPECT_EQ(page.size(), static_cast<std::size_t>(kThreads * kEach));
}

// Two running copies logging into one folder: their rotations meet, yet the folder keeps at most
// five rotated files besides the current one, each rotated when full, a file passes the limit by
// at most the one record the other copy had in flight, and every line is one whole record. In turns (each copy writes a
// few records, then hands over to the other) every record meets a file that the other copy has
// just grown or rotated; at once, both copies race to rotate.
TEST_F(LogFileTest, TwoCopiesWritingKeepTheFolderBounded) {
  constexpr std::uintmax_t kLimit = 20'000;
  const std::string pad(60, 'p');
  const std::size_t record = format_line(Level::Info, "vola_kesti_lib::test", "copy=0 record=00000 " + pad).size() + 1;
  struct Case {
    const char* name;
    int turns;  // batches of 1 to 5 records each copy writes in turns
    int free;   // records each copy then writes as fast as it can
  };
  for (const Case c : {Case{"in turns", 300, 0}, Case{"at once", 0, 3000}}) {
    SCOPED_TRACE(c.name);
    for (auto& n : names()) fs::remove(dir_ / n);
    // turn[k]: copy k may write when it reads a byte here.
    int turn[2][2];
    ASSERT_EQ(::pipe(turn[0]), 0);
    ASSERT_EQ(::pipe(turn[1]), 0);
    std::vector<pid_t> children;
    for (int copy = 0; copy < 2; ++copy) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        const int mine = turn[copy][0], next = turn[1 - copy][1];
        ::close(turn[copy][1]);  // so that the other copy's end is the last: its exit ends the pipe
        ::close(turn[1 - copy][0]);
        configure(config(kLimit));
        int seq = 0;
        auto batch = [&](int count) {
          for (int i = 0; i < count; ++i, ++seq) info("vola_kesti_lib::test", "copy={} record={:05} {}", copy, seq, pad);
        };
        for (int t = 0; t < c.turns; ++t) {
          char token = 0;
          ssize_t n;
          while ((n = ::read(mine, &token, 1)) < 0 && errno == EINTR) {
          }
          if (n != 1) ::_exit(1);  // the other copy is gone
          batch((t * 3 + copy) % 5 + 1);
          if (copy == 1 && t == c.turns - 1) break;  // copy 0 has had its last turn (and may be gone)
          while (::write(next, &token, 1) < 0 && errno == EINTR) {
          }
        }
        batch(c.free);
        shutdown();
        ::_exit(0);
      }
      if (pid > 0) children.push_back(pid);
    }
    ASSERT_EQ(::write(turn[0][1], "t", 1), 1);
    for (auto& p : turn) {
      ::close(p[0]);
      ::close(p[1]);
    }
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ASSERT_EQ(children.size(), 2u);

    std::vector<std::string> logs;
    for (auto& n : names())
      if (n.starts_with("vola-kesti")) logs.push_back(n);
    EXPECT_EQ(rotated().size(), 5u);
    EXPECT_EQ(logs.size(), 6u) << ::testing::PrintToString(logs);
    const std::regex line(R"(\[[^\]]+\]\[[^\]]+\]\[INFO\]\[vola_kesti_lib::test\] copy=([01]) record=(\d{5}) p{60})");
    std::set<std::string> seen;
    for (auto& n : logs) {
      const std::string text = read_file(dir_ / n);
      EXPECT_LE(text.size(), kLimit + record) << n;
      // A file is rotated only when the next record would not fit: never one another copy has
      // just begun.
      if (n != "vola-kesti.log") {
        EXPECT_GT(text.size(), kLimit - record) << n;
      }
      ASSERT_TRUE(text.empty() || text.back() == '\n') << n;
      for (auto& l : lines_of(text)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << n << ": " << l;
        EXPECT_TRUE(seen.insert(m[1].str() + "/" + m[2].str()).second) << l;
      }
    }
  }
}

// Programs we start (FFmpeg, the opener) must not inherit the open log file.
TEST_F(LogFileTest, ChildProcessesDoNotInheritTheLogFile) {
  configure(config());
  info(kRoot, "open");
  auto listed = platform::run_capture("/bin/ls", {"-l", "/proc/self/fd/"});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_NE(listed->out.find("/proc/"), std::string::npos) << listed->out;  // the listing itself is there
  EXPECT_EQ(listed->out.find("vola-kesti.log"), std::string::npos) << listed->out;
}

TEST_F(LogFileTest, RemovedFolderIsMadeAgainForTheNextRecord) {
  configure(config());
  info(kRoot, "before");
  fs::remove_all(dir_);
  info(kRoot, "after");
  auto lines = lines_of(read_file(current()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("] after"));
}

// What the start of a copy of the program answers about its log file, learned in a child process
// so that a start that hangs is ended instead of holding up the suite: "problem: <text>" or "ok",
// or "" when the child did not answer within the deadline (far beyond a loaded machine) or failed.
// `after_open` runs in the child between the start and its record.
std::string start_in_child(const fs::path& dir, std::uintmax_t max_bytes = kMaxFileBytes,
                           const std::function<void()>& after_open = {}) {
  int answer[2];
  if (::pipe(answer) != 0) return "";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(answer[0]);
    Config c;
    c.to_stdout = false;
    auto file = platform::RotatingLogFile::open(dir, {.max_bytes = max_bytes});
    c.file = file;
    configure(c);
    if (after_open) after_open();
    info(kRoot, "a record of the start");
    flush();
    auto why = file->problem();
    const std::string text = why ? "problem: " + *why : "ok";
    ::_exit(::write(answer[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(answer[1]);
  if (pid < 0) {
    ::close(answer[0]);
    return "";
  }
  std::string text;
  pollfd p{answer[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      ::kill(pid, SIGKILL);
      text.clear();
      break;
    }
    char buf[512];
    const ssize_t n = ::read(answer[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(answer[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

// Something other than a regular file of ours at the log file's name costs the file's records and
// nothing else: the start neither hangs on a FIFO nor writes through a link, and tells why.
TEST_F(LogFileTest, ForeignThingAtTheFileNameIsNeitherWaitedOnNorWrittenThrough) {
  test_support::TempDir user{"log-user"};
  const fs::path notes = user / "notes.txt";
  const fs::path elsewhere = user / "plan.log";
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* problem;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(current().c_str(), 0600), 0); }, " is not a regular file"},
      {"a link to the user's notes", [&] { fs::create_symlink(notes, current()); }, " is a link"},
      {"a link to a file yet to be made", [&] { fs::create_symlink(elsewhere, current()); }, " is a link"},
      {"a folder", [&] { fs::create_directory(current()); }, " is not a regular file"},
      {"a second hard link to the user's notes", [&] { fs::create_hard_link(notes, current()); }, " has other links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& n : names()) fs::remove_all(dir_ / n);
    write_file(notes, "my notes\n");
    c.plant();
    // A rotation is due at once for anything of 10 bytes, so none may be renamed either.
    EXPECT_EQ(start_in_child(dir_, 10), "problem: " + (dir_ / "vola-kesti.log").string() + c.problem);
    EXPECT_EQ(read_file(notes), "my notes\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
    EXPECT_EQ(rotated(), std::vector<std::string>{});
  }
  // Once the name is free again, the next record makes the file.
  for (auto& n : names()) fs::remove_all(dir_ / n);
  fs::create_symlink(notes, current());
  Config c = config();
  configure(c);
  info(kRoot, "lost");
  EXPECT_EQ(read_file(notes), "my notes\n");
  fs::remove(current());
  info(kRoot, "kept");
  auto lines = lines_of(read_file(current()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("] kept")) << lines[0];
  EXPECT_FALSE(std::static_pointer_cast<platform::RotatingLogFile>(c.file)->problem());
}

// Takes the rotation lock of the log folder `dir` on a descriptor of its own, as another copy of
// the program stopped in the middle of a rotation holds it; -1 when it cannot.
int hold_rotation_lock(const fs::path& dir) {
  const int fd = ::open((dir / "rotation.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A rotation lock that another copy keeps holds up neither the start nor any record: the rotation
// (and the cut of old rotated files) waits for a record that finds the lock free.
TEST_F(LogFileTest, HeldRotationLockHoldsUpNeitherTheStartNorTheRecords) {
  const std::string old_records(90, 'o');
  auto plant = [&] {
    shutdown();
    for (auto& n : names()) fs::remove(dir_ / n);
    write_file(current(), old_records);
    for (int k = 1; k <= 7; ++k) write_file(dir_ / fmt::format("vola-kesti_2020-01-01_00-00-0{}.log", k), "rotated");
  };
  struct Case {
    const char* name;
    std::uintmax_t limit;  // 90: a rotation is due at the start; 100: at the record
    bool lock_taken_at_start;
    std::size_t rotated_kept;  // the start that finds the lock free cuts the rotated files
  };
  for (const Case c : {Case{"held before the start", 90, true, 7}, Case{"taken after the start", 100, false, 5}}) {
    SCOPED_TRACE(c.name);
    plant();
    int held = c.lock_taken_at_start ? hold_rotation_lock(dir_) : -1;
    if (c.lock_taken_at_start) {
      ASSERT_GE(held, 0);
    }
    // In the child the lock is taken on a descriptor of its own, which excludes its own log file.
    auto after_open = [&] {
      if (!c.lock_taken_at_start && hold_rotation_lock(dir_) < 0) ::_exit(2);
    };
    EXPECT_EQ(start_in_child(dir_, c.limit, after_open), "ok");
    // Nothing was rotated; the record was added to the current file.
    EXPECT_EQ(rotated().size(), c.rotated_kept);
    const std::string text = read_file(current());
    EXPECT_TRUE(text.starts_with(old_records + "[")) << text;
    EXPECT_TRUE(text.ends_with("] a record of the start\n")) << text;
    if (held >= 0) ::close(held);

    // Once the lock is free, the next start rotates and cuts the rotated files down to five.
    configure(config(c.limit));
    info(kRoot, "after the lock was let go");
    flush();
    EXPECT_EQ(rotated().size(), 5u);
    auto lines = lines_of(read_file(current()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("] after the lock was let go")) << lines[0];
  }
}

// With the log folder a link to a folder of the user's, nothing is written there and none of the
// user's files that look like rotated logs is removed or renamed, however many there are.
TEST_F(LogFileTest, LinkedLogFolderIsLeftAlone) {
  test_support::TempDir user{"log-user"};
  std::vector<std::string> theirs = {"vola-kesti.log", "notes.txt"};
  for (int k = 1; k <= 7; ++k) theirs.push_back(fmt::format("vola-kesti_2020-01-01_00-00-0{}.log", k));
  for (auto& n : theirs) write_file(user / n, std::string(20, 'u') + n);
  const fs::path linked = dir_ / "logs";
  fs::create_symlink(user.path(), linked);

  EXPECT_EQ(start_in_child(linked, 10), "problem: the log folder " + linked.string() + " is a link");
  std::vector<std::string> after;
  for (const auto& e : fs::directory_iterator(user.path())) after.push_back(e.path().filename().string());
  std::sort(after.begin(), after.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(after, theirs);
  for (auto& n : theirs) EXPECT_EQ(read_file(user / n), std::string(20, 'u') + n) << n;
  EXPECT_TRUE(fs::is_symlink(linked));
}


}  // namespace
}  // namespace vk::log
