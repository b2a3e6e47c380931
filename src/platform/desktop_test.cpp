#include "platform/desktop.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.hpp"

namespace vk::platform {
namespace {
namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool wait_for(const fs::path& p) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(p) && fs::file_size(p) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// An update renames a new program file over the running one; starting again must run the new
// file, not the replaced one the process still runs from.
TEST(StartProgramAgain, StartsTheFileNowAtThePath) {
  const fs::path dir = fs::temp_directory_path() / ("vk-restart-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "bin");
  const fs::path program = dir / "bin" / "vola-kesti";
  fs::copy_file(VK_RESTART_PROBE, program);
  ::setenv("VK_RESTART_PROBE_DIR", dir.c_str(), 1);
  auto first = Child::spawn(program, {}, SpawnOptions{Stream::Null, Stream::Null, Stream::Null, true});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(wait_for(dir / "first"));
  EXPECT_EQ(read_text(dir / "first"), program.string());

  fs::copy_file(VK_RESTART_PROBE, dir / "bin" / "vola-kesti.new");
  fs::rename(dir / "bin" / "vola-kesti.new", program);
  std::ofstream(dir / "go") << "go";
  auto status = first->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  ASSERT_TRUE(wait_for(dir / "second"));
  EXPECT_EQ(read_text(dir / "second"), program.string());  // not "… (deleted)"
  fs::remove_all(dir);
}

TEST(ThreadWithStack, RunsTheBodyWithTheAskedStack) {
  std::size_t stack = 0;
  auto ran = run_on_thread_with_stack(8 * 1024 * 1024, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(ran);
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  // A size the system refuses is an error, not a crash.
  EXPECT_FALSE(run_on_thread_with_stack(1, [] {}));
}

}  // namespace
}  // namespace vk::platform
