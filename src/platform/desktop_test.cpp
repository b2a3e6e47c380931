#include "platform/desktop.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "temp_dir.hpp"

namespace vk::platform {
namespace {
namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

// Waits until the file exists and holds something; the limit is far beyond any loaded machine.
bool wait_for(const fs::path& p) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  std::error_code ec;
  while (!(fs::exists(p, ec) && fs::file_size(p, ec) > 0 && !ec)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// An update renames a new program file over the running one; starting again must run the new
// file, not the replaced one the process still runs from.
TEST(StartProgramAgain, StartsTheFileNowAtThePath) {
  test_support::TempDir dir("restart");
  fs::create_directories(dir / "bin");
  const fs::path program = dir / "bin" / "vola-kesti";
  fs::copy_file(VK_RESTART_PROBE, program);
  ::setenv("VK_RESTART_PROBE_DIR", dir.path().c_str(), 1);
  auto first = Child::spawn(program, {}, SpawnOptions{Stream::Null, Stream::Null, Stream::Null, true});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(wait_for(dir / "first"));
  EXPECT_EQ(read_file(dir / "first"), program.string());

  fs::copy_file(VK_RESTART_PROBE, dir / "bin" / "vola-kesti.new");
  fs::rename(dir / "bin" / "vola-kesti.new", program);
  write_file(dir / "go", "go");
  auto status = first->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  ASSERT_TRUE(wait_for(dir / "second"));
  EXPECT_EQ(read_file(dir / "second"), program.string());  // not "… (deleted)"
  EXPECT_EQ(read_file(dir / "inherited"), "3");  // the standard streams only
}

// The default handler is started, not waited for: a handler that is still running when the call
// returns is the normal case for a browser or a video player.
TEST(LaunchDefault, StartsTheHandlerWithoutWaitingForIt) {
  test_support::TempDir dir("launch");
  fs::create_directories(dir / "data" / "applications");
  fs::create_directories(dir / "config");
  const fs::path handler = dir / "handler.sh";
  // The handler runs until the test releases it (or for two minutes), then notes that it ended:
  // a call that waited for it would come back only after "done" exists.
  write_file(handler, "#!/bin/sh\necho \"$1\" > '" + (dir / "started").string() + "'\ni=0\nwhile [ ! -e '" +
                          (dir / "release").string() + "' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\necho ended > '" +
                          (dir / "done").string() + "'\n");
  fs::permissions(handler, fs::perms::owner_all);
  write_file(dir / "data" / "applications" / "vk-test-handler.desktop",
             "[Desktop Entry]\nType=Application\nName=test handler\nExec=" + handler.string() +
                 " %u\nMimeType=x-scheme-handler/x-vk-test;\n");
  write_file(dir / "config" / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/x-vk-test=vk-test-handler.desktop\n");
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

  auto launched = launch_default_for_url("x-vk-test://open?item=1");
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_FALSE(fs::exists(dir / "done"));
  ASSERT_TRUE(wait_for(dir / "started"));
  EXPECT_EQ(read_file(dir / "started"), "x-vk-test://open?item=1\n");
  write_file(dir / "release", "");
  ASSERT_TRUE(wait_for(dir / "done"));

  auto missing = launch_default_for_path((dir / "no such file").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "path does not exist: " + (dir / "no such file").string());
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

// Only a render node means a GPU: a display device alone (card0), or no folder at all as in a
// container or under a virtual display, leaves GL to a software rasteriser.
TEST(GpuRenderNode, FoundOnlyByARenderNodeEntry) {
  const struct {
    std::vector<std::string> entries;
    bool expected;
  } cases[] = {
      {{"card0", "renderD128", "by-path"}, true},
      {{"renderD129"}, true},
      {{"card0", "by-path"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir("dri");
    for (const std::string& e : c.entries) write_file(dir.path() / e, "");
    EXPECT_EQ(has_gpu_render_node(dir.path()), c.expected) << ::testing::PrintToString(c.entries);
  }
  test_support::TempDir dir("dri");
  EXPECT_FALSE(has_gpu_render_node(dir.path() / "missing"));
}

}  // namespace
}  // namespace vk::platform
