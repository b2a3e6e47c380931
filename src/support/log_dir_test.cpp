/*
 * Checks that the log folder is rebuilt on every call, even after its whole tree is removed. A
 * missing location and a path that cannot be created each give their own message.
 */
#include "support/log_dir.hpp"

#include <gtest/gtest.h>

#include "core/app_handle_testing.hpp"
#include "temp_dir.hpp"

namespace vk::support {
namespace {
namespace fs = std::filesystem;

TEST(LogDirTest, CreatedOnEveryCallAndFailuresExplained) {
  test_support::TempDir root("logdir");
  // The temporary root itself is removed, so the first call must create every level down to logs.
  fs::remove_all(root);
  core::RecordingAppHandle app({}, root / "data" / "logs");
  auto dir = resolve_log_dir(app);
  ASSERT_TRUE(dir);
  EXPECT_TRUE(fs::is_directory(*dir));
  fs::remove_all(root);
  ASSERT_TRUE(resolve_log_dir(app));
  EXPECT_TRUE(fs::is_directory(root / "data" / "logs"));

  core::RecordingAppHandle nowhere({}, {});
  auto missing = resolve_log_dir(nowhere);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Could not locate the VolaKesti log folder.");

  test_support::write_file(root / "file", "x");
  // A parent of this path is a regular file, so creating the folder has to fail.
  core::RecordingAppHandle blocked({}, root / "file" / "logs");
  auto blocked_r = resolve_log_dir(blocked);
  ASSERT_FALSE(blocked_r);
  EXPECT_EQ(blocked_r.error().message, "Could not create the VolaKesti log folder.");
  EXPECT_TRUE(blocked_r.error().technical);
}

}  // namespace
}  // namespace vk::support
