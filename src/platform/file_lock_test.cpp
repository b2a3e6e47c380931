#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "temp_dir.hpp"

namespace vk::platform {
namespace {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A holder that stays is told as busy, which callers wait out or pass over; a lock file that cannot
// be used at all is a failure of another kind, with the system's reason, never taken for busy.
TEST(FileLockTest, BusyIsToldApartFromAFailure) {
  test_support::TempDir dir("file-lock");
  const fs::path lock_file = dir / "data.lock";
  {
    auto held = FileLock::acquire(lock_file, milliseconds(0));
    ASSERT_TRUE(held) << held.error().message;
    for (const milliseconds wait : {milliseconds(0), milliseconds(20)}) {
      auto second = FileLock::acquire(lock_file, wait);
      ASSERT_FALSE(second);
      EXPECT_TRUE(second.error().busy()) << second.error().message;
    }
  }
  EXPECT_TRUE(FileLock::acquire(lock_file, milliseconds(0)));  // let go with its holder

  struct Case {
    const char* name;
    fs::path path;
    void (*plant)(const fs::path&);
  };
  const Case cases[] = {
      {"a link in the lock file's place", dir / "linked.lock",
       [](const fs::path& p) { fs::create_symlink(p.parent_path() / "elsewhere", p); }},
      {"a missing folder", dir / "missing" / "data.lock", [](const fs::path&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant(c.path);
    auto lock = FileLock::acquire(c.path, milliseconds(0));
    ASSERT_FALSE(lock);
    EXPECT_FALSE(lock.error().busy());
    EXPECT_FALSE(lock.error().message.empty());
  }
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

}  // namespace
}  // namespace vk::platform
