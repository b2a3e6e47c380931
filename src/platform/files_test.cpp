#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "temp_dir.hpp"

namespace vk::platform {
namespace {
namespace fs = std::filesystem;
using test_support::TempDir;

TEST(FilesTest, SameFile) {
  TempDir dir("same-file");
  test_support::write_file(dir / "clip.mp4", "x");
  test_support::write_file(dir / "a\\b.mp4", "x");
  const std::string d = dir.path().string();
  // Existing file: canonical forms compare.
  EXPECT_TRUE(same_file(d + "/clip.mp4", d + "//./clip.mp4"));
  EXPECT_TRUE(same_file(d + "/clip.mp4", dir.path().lexically_relative(fs::current_path()) / "clip.mp4"));
  EXPECT_TRUE(same_file(d + "/a\\b.mp4", d + "/./a\\b.mp4"));
  // Missing file: the paths as written compare.
  EXPECT_TRUE(same_file(d + "/missing.mp4", d + "//missing.mp4/"));
  EXPECT_FALSE(same_file(d + "/missing.mp4", d + "/Missing.mp4"));
  EXPECT_FALSE(same_file(d + "/a\\b.mp4", d + "/a/b.mp4"));  // one exists, the other does not
  // Case matters on this file system: the other spelling does not exist.
  EXPECT_FALSE(same_file(d + "/clip.mp4", d + "/CLIP.mp4"));
}

TEST(FilesTest, SamePathFollowsLinuxNames) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/v/missing.mp4", "/v//./missing.mp4/", true},
      {"v/missing.mp4", "./v/missing.mp4", true},
      {"/v/missing.mp4", "v/missing.mp4", false},
      {"/v/missing.mp4", "/v/Missing.mp4", false},
      // A backslash is a character of a file name, not a separator.
      {"a\\b", "a\\b", true},
      {"a\\b", "a/b", false},
      {"dir\\", "dir", false},
      {"\\v\\missing.mp4", "/v/missing.mp4", false},
      // A name that looks like a drive letter is an ordinary name: its case counts.
      {"C:", "c:", false},
      {"C:\\v\\missing.mp4", "c:/v//missing.mp4/", false},
      {"C:/v/missing.mp4", "C:/v//missing.mp4/", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
}

// What write_unique_file leaves when a run is cut short before its rename is exactly what
// remove_unique_leftovers takes away, whatever dots the target's name holds; the target itself and
// another target's leftovers stay.
TEST(FilesTest, UniqueFilesLeftBehindAreRecognisedAsLeftovers) {
  for (const char* name : {"presets.json", "a.b.json", "noext", ".hidden", "Vid\u00e9o \u52d5\u753b.json"}) {
    SCOPED_TRACE(name);
    TempDir dir("unique");
    const fs::path target = dir / name;
    const fs::path other = dir / "other.json";
    test_support::write_file(target, "the user's data");
    std::vector<fs::path> left;
    for (int k = 0; k < 3; ++k) {
      auto written = write_unique_file(target, "json.tmp", "cut short");
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(written->parent_path(), dir.path());
      left.push_back(*written);
    }
    auto others = write_unique_file(other, "json.tmp", "another file's");
    ASSERT_TRUE(others) << others.error();
    EXPECT_EQ(remove_unique_leftovers(target, "json.tmp"), left.size());
    for (const fs::path& p : left) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_EQ(test_support::read_file(target), "the user's data");
    EXPECT_TRUE(fs::exists(*others));
  }
}

}  // namespace
}  // namespace vk::platform
