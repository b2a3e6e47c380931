#include "platform/partial_records.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "temp_dir.hpp"

namespace vk::platform {
namespace {
namespace fs = std::filesystem;

using test_support::write_file;

// Records `partials` in a process of its own that then ends without clearing them, as a program
// that is killed mid-export does.
void record_in_a_process_that_dies(const fs::path& dir, const std::vector<fs::path>& partials) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<PartialRecord> held;
    for (const fs::path& partial : partials) {
      auto record = PartialRecord::write(dir, partial);
      if (!record) ::_exit(1);
      held.push_back(std::move(record).value());
    }
    ::_exit(0);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}
void record_in_a_process_that_dies(const fs::path& dir, const fs::path& partial) {
  record_in_a_process_that_dies(dir, std::vector<fs::path>{partial});
}

std::size_t files_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The soft limit of open descriptors lowered for as long as it lives.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(soft, saved_.rlim_cur);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

std::size_t records_in(const fs::path& dir) {
  std::size_t n = 0;
  for (auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

// The callers' test of a partial file's name; here a plain stand-in for the output-name rules.
bool partial_name(std::string_view name) { return name.find(".partial.") != std::string_view::npos; }

std::vector<fs::path> sweep(const fs::path& records) { return sweep_partial_records(records, partial_name); }

// The one file in `dir`.
fs::path only_file_in(const fs::path& dir) {
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  EXPECT_EQ(files.size(), 1u);
  return files.empty() ? fs::path() : files.front();
}

TEST(PartialRecords, AStartRemovesOnlyTheFilesThatEndedProgramsLeft) {
  enum class Later { Untouched, ReplacedByAnotherFile, Gone };
  struct Case {
    const char* name;
    Later later;
    bool removed;
  };
  const Case cases[] = {
      {"the partial file is still there", Later::Untouched, true},
      {"the path now names another file", Later::ReplacedByAnotherFile, false},
      {"the partial file is gone", Later::Gone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir home("partial-records");
    const fs::path records = home / "data" / "reserved-partials";
    const fs::path partial = home / "Vidéos 動画" / "prise-1.5x.partial.mp4";
    fs::create_directories(partial.parent_path());
    write_file(partial, "half a video");
    record_in_a_process_that_dies(records, partial);
    ASSERT_EQ(records_in(records), 1u);
    if (c.later == Later::ReplacedByAnotherFile) {
      // Made beside it first, so the new file cannot take over the old one's inode.
      write_file(home / "new", "the user's own file");
      fs::rename(home / "new", partial);
    } else if (c.later == Later::Gone) {
      fs::remove(partial);
    }
    auto removed = sweep(records);
    EXPECT_EQ(removed, c.removed ? std::vector<fs::path>{partial} : std::vector<fs::path>{});
    EXPECT_EQ(fs::exists(partial), c.later == Later::ReplacedByAnotherFile);
    EXPECT_EQ(records_in(records), 0u);  // done with either way
  }
}

TEST(PartialRecords, ARunningExportsRecordIsLeftAloneUntilCleared) {
  test_support::TempDir home("partial-records-live");
  const fs::path records = home / "reserved-partials";
  const fs::path partial = home / "clip-2x.partial.mkv";
  write_file(partial, "");
  auto record = PartialRecord::write(records, partial);
  ASSERT_TRUE(record) << record.error();
  EXPECT_TRUE(sweep(records).empty());
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_EQ(records_in(records), 1u);
  PartialRecord moved = std::move(record).value();
  moved.clear();
  EXPECT_EQ(records_in(records), 0u);
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_FALSE(PartialRecord::write(records, home / "missing.partial.mp4"));
}

TEST(PartialRecords, OnlyRecordFilesInTheFolderAreTouched) {
  test_support::TempDir home("partial-records-others");
  const fs::path records = home / "reserved-partials";
  const fs::path partial = home / "clip-2x.partial.mp4";
  write_file(partial, "half a video");
  record_in_a_process_that_dies(records, partial);
  const std::string others[] = {"notes.txt", "journal.rec", "1234-notes.rec", only_file_in(records).filename().string() + ".bak"};
  for (const std::string& name : others) write_file(records / name, "the user's own text");
  EXPECT_EQ(sweep(records), std::vector<fs::path>{partial});
  for (const std::string& name : others) EXPECT_EQ(test_support::read_file(records / name), "the user's own text") << name;
  EXPECT_EQ(records_in(records), std::size(others));
}

TEST(PartialRecords, ARecordsFolderThatIsALinkIsNotGoneThrough) {
  test_support::TempDir home("partial-records-link");
  const fs::path documents = home / "Documents";
  const fs::path partial = home / "clip-2x.partial.mp4";
  write_file(partial, "half a video");
  // Even a record of ours in the linked folder is left: nothing there is the sweep's to remove.
  record_in_a_process_that_dies(documents, partial);
  write_file(documents / "lettre à Zoé.odt", "a document");
  const fs::path records = home / "reserved-partials";
  fs::create_directory_symlink(documents, records);
  EXPECT_TRUE(sweep(records).empty());
  EXPECT_EQ(test_support::read_file(documents / "lettre à Zoé.odt"), "a document");
  EXPECT_EQ(records_in(documents), 2u);
  EXPECT_TRUE(fs::exists(partial));
}

TEST(PartialRecords, AnEndedRecordNeverTakesTheFileOfARunningExport) {
  // A killed program's record names a partial file that was then deleted; another running copy
  // reserves the same name and its new file gets the freed inode, so the ended record names that
  // copy's live file exactly. Recording one file twice makes that state without waiting for the
  // file system to reuse an inode. The running copy may spell the path another way.
  struct Case {
    const char* name;
    const char* live_spelling;
  };
  const Case cases[] = {
      {"the same path", ""},
      {"the same file through a linked folder", "linked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir home("partial-records-reused");
    const fs::path records = home / "reserved-partials";
    const fs::path partial = home / "Vidéos" / "prise-2x.partial.mp4";
    fs::create_directories(partial.parent_path());
    write_file(partial, "a running export's output");
    record_in_a_process_that_dies(records, partial);
    fs::path live_path = partial;
    if (*c.live_spelling) {
      fs::create_directory_symlink(partial.parent_path(), home / c.live_spelling);
      live_path = home / c.live_spelling / partial.filename();
    }
    auto live = PartialRecord::write(records, live_path);
    ASSERT_TRUE(live) << live.error();
    EXPECT_TRUE(sweep(records).empty());
    EXPECT_EQ(test_support::read_file(partial), "a running export's output");
    EXPECT_EQ(records_in(records), 1u);  // the ended record is done with, the live one stays
  }
}

TEST(PartialRecords, AFifoAmongTheRecordsDoesNotHoldTheSweep) {
  test_support::TempDir home("partial-records-fifo");
  const fs::path records = home / "reserved-partials";
  const fs::path partial = home / "clip-2x.partial.mp4";
  write_file(partial, "half a video");
  record_in_a_process_that_dies(records, partial);
  // A FIFO under a record's name.
  record_in_a_process_that_dies(records, partial);
  fs::path fifo;
  for (auto& e : fs::directory_iterator(records)) fifo = e.path();
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  std::packaged_task<std::vector<fs::path>()> task([&] { return sweep(records); });
  auto result = task.get_future();
  std::thread worker(std::move(task));
  // A sweep that opens the FIFO waits for a writer for ever. The wait here is generous and only
  // ends a failing test: then a writer comes and goes, which lets the sweep go on.
  if (result.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    ADD_FAILURE() << "the sweep waits on the FIFO";
    UniqueFd writer(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  }
  worker.join();
  EXPECT_EQ(result.get(), std::vector<fs::path>{partial});
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(PartialRecords, ARecordNamedFileLargerThanARecordIsNotRead) {
  test_support::TempDir home("partial-records-large");
  const fs::path records = home / "reserved-partials";
  const fs::path partial = home / "clip-2x.partial.mp4";
  write_file(partial, "half a video");
  record_in_a_process_that_dies(records, partial);
  // The record grown to 2 GiB of holes: no disk spent, but read whole it would take as much memory.
  const fs::path large = only_file_in(records);
  constexpr std::uintmax_t kSize = std::uintmax_t{2} << 30;
  fs::resize_file(large, kSize);
  EXPECT_TRUE(sweep(records).empty());
  EXPECT_EQ(fs::file_size(large), kSize);
  EXPECT_TRUE(fs::exists(partial));
}

// A start after many killed exports, under the usual limit of 1,024 open descriptors.
TEST(PartialRecords, MoreEndedRecordsThanOpenDescriptorsAreAllSwept) {
  test_support::TempDir home("partial-records-many");
  const fs::path records = home / "reserved-partials";
  const fs::path folder = home / "Vidéos 動画";
  fs::create_directories(folder);
  constexpr std::size_t kRecords = 1500;
  std::vector<fs::path> partials;
  for (std::size_t i = 0; i < kRecords; ++i) {
    partials.push_back(folder / ("prise " + std::to_string(i) + "-1.5x.partial.mp4"));
    write_file(partials.back(), "half a video");
  }
  // Killed programs with a few hundred exports each: each one holds its records open until it ends.
  for (std::size_t from = 0; from < kRecords; from += 500)
    record_in_a_process_that_dies(records, std::vector<fs::path>(partials.begin() + from, partials.begin() + from + 500));
  ASSERT_EQ(records_in(records), kRecords);

  std::vector<fs::path> removed;
  {
    DescriptorLimit limit(1024);
    ASSERT_TRUE(limit.ok());
    removed = sweep(records);
  }
  std::sort(removed.begin(), removed.end());
  std::sort(partials.begin(), partials.end());
  EXPECT_EQ(removed, partials);
  EXPECT_EQ(files_in(folder), 0u);
  EXPECT_EQ(records_in(records), 0u);
}

// A partial file in a folder that the sweeping user cannot look into (a drive of another user, a
// folder whose permissions were changed): its record stays until a later start can look. As root,
// permission bits do not bite, so the sweep runs in a child that has become an unprivileged user
// owning the records; otherwise the user's own folder is closed to the user.
TEST(PartialRecords, ARecordStaysWhileItsPartialCannotBeLookedAt) {
  constexpr uid_t kNobody = 65534;
  test_support::TempDir home("partial-records-closed");
  const fs::path records = home / "reserved-partials";
  const fs::path closed = home / "Privé 私";
  const fs::path partial = closed / "prise-2x.partial.mp4";
  fs::create_directories(closed);
  write_file(partial, "half a video");
  record_in_a_process_that_dies(records, partial);
  const fs::path record = only_file_in(records);
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    for (const fs::path& p : {home.path(), records, record}) ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0) << p;
    ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
  } else {
    ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
  }

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (as_root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
    if (::access(records.c_str(), W_OK | X_OK) != 0) ::_exit(77);  // the temporary folder is out of its reach
    // The partial's folder really is out of this user's reach, as in the fault being shown.
    if (::open(closed.c_str(), O_RDONLY | O_DIRECTORY) >= 0) ::_exit(3);
    ::_exit(sweep(records).empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(closed.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "an unprivileged user cannot reach " << records;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(record));
  EXPECT_EQ(test_support::read_file(partial), "half a video");

  // Once the folder can be looked into, the next start removes the partial file and its record
  // (a start of the record's owner: as root, the record is root's again).
  if (as_root) {
    ASSERT_EQ(::chown(record.c_str(), 0, 0), 0);
  }
  EXPECT_EQ(sweep(records), std::vector<fs::path>{partial});
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(records_in(records), 0u);
}

}  // namespace
}  // namespace vk::platform
