#include "platform/partial_records.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "temp_dir.hpp"

namespace vk::platform {
namespace {
namespace fs = std::filesystem;

using test_support::write_file;

// Records `partial` in a process of its own that then ends without clearing it, as a program
// that is killed mid-export does.
void record_in_a_process_that_dies(const fs::path& dir, const fs::path& partial) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(PartialRecord::write(dir, partial) ? 0 : 1);
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

std::size_t records_in(const fs::path& dir) {
  std::size_t n = 0;
  for (auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
  return n;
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
    auto removed = sweep_partial_records(records);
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
  EXPECT_TRUE(sweep_partial_records(records).empty());
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_EQ(records_in(records), 1u);
  PartialRecord moved = std::move(record).value();
  moved.clear();
  EXPECT_EQ(records_in(records), 0u);
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_FALSE(PartialRecord::write(records, home / "missing.partial.mp4"));
}

}  // namespace
}  // namespace vk::platform
