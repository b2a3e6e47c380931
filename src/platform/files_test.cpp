#include "platform/files.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace vk::platform {
namespace {
namespace fs = std::filesystem;
using test_support::TempDir;

TEST(FilesTest, SameFile) {
  TempDir dir("same-file");
  test_support::write_file(dir / "clip.mp4", "x");
  const std::string d = dir.path().string();
  // Existing file: canonical forms compare.
  EXPECT_TRUE(same_file(d + "/clip.mp4", d + "//./clip.mp4"));
  EXPECT_TRUE(same_file(d + "/clip.mp4", dir.path().lexically_relative(fs::current_path()) / "clip.mp4"));
  // Missing file: the raw paths compare component by component, "\" separating too.
  EXPECT_TRUE(same_file("C:\\v\\missing.mp4", "c:/v//missing.mp4/"));
  EXPECT_TRUE(same_file(d + "/missing.mp4", d + "\\missing.mp4"));
  EXPECT_FALSE(same_file(d + "/missing.mp4", d + "/Missing.mp4"));
  EXPECT_FALSE(same_file("/v/missing.mp4", "v/missing.mp4"));
  // Case matters on this file system: the other spelling does not exist.
  EXPECT_FALSE(same_file(d + "/clip.mp4", d + "/CLIP.mp4"));
}

}  // namespace
}  // namespace vk::platform
