#include "platform/process.hpp"
#include "platform/process_testing.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

namespace vk::platform {
namespace {
using namespace std::chrono_literals;
const std::filesystem::path kSh = "/bin/sh";

// A process that is gone (or a zombie that nobody of ours will reap) before a limit far beyond
// any loaded machine.
bool gone_soon(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(RunCaptureTest, CapturesBothStreamsWholeWithoutStalling) {
  // Each stream carries far more than a pipe holds: reading one after the other would deadlock.
  auto r = run_capture(kSh, {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; echo tail; exit 3"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, (ExitStatus{3, 0}));
  EXPECT_EQ(r->out.size(), 300000u + 5);
  EXPECT_EQ(r->out.substr(r->out.size() - 5), "tail\n");
  EXPECT_EQ(r->err.size(), 200000u);
}

TEST(RunCaptureTest, StandardInputIsTheNullDeviceAndArgumentsPassVerbatim) {
  auto r = run_capture(kSh, {"-c", "readlink /proc/$$/fd/0; cat; printf '%s|' \"$@\"", "sh", "-x", "a b", "concat:a|b", ""});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "/dev/null\n-x|a b|concat:a|b||");
}

TEST(RunCaptureTest, ReportsStartFailuresAndSignals) {
  auto missing = run_capture("/nonexistent/tool", {"-version"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  auto signalled = run_capture(kSh, {"-c", "kill -TERM $$"});
  ASSERT_TRUE(signalled);
  EXPECT_EQ(signalled->status, (ExitStatus{-1, SIGTERM}));
  EXPECT_FALSE(signalled->status.success());
}

TEST(RunQuietTest, DiscardsOutputAndReportsTheExitCode) {
  auto ok = run_quiet(kSh, {"-c", "echo noise; echo noise >&2; exit 0"});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->success());
  auto bad = run_quiet(kSh, {"-c", "exit 7"});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->code, 7);
}

TEST(ChildTest, LeadsItsOwnGroupAndKillGroupEndsTheWholeTree) {
  auto spawned = Child::spawn(kSh, {"-c", "sleep 30 & echo $!; wait"});
  ASSERT_TRUE(spawned) << spawned.error();
  Child child = std::move(spawned).value();
  EXPECT_EQ(::getpgid(child.pid()), child.pid());
  EXPECT_NE(::getpgid(child.pid()), ::getpgrp());

  // Read the grandchild's pid from the first line of output.
  std::string line;
  char c;
  const UniqueFd out = child.take_stdout();
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
  pid_t grandchild = std::stoi(line);
  EXPECT_EQ(::getpgid(grandchild), child.pid());

  auto running = child.try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());

  child.kill_group();
  auto ended = child.try_wait();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(ended->has_value());
  EXPECT_EQ((*ended)->signal, SIGKILL);
  EXPECT_TRUE(gone_soon(grandchild));
  child.kill_group();  // a second call is harmless
}

TEST(ChildTest, TryWaitThenWaitAnswerTheSameStatus) {
  auto spawned = Child::spawn(kSh, {"-c", "exit 5"});
  ASSERT_TRUE(spawned);
  std::optional<ExitStatus> seen;
  for (int i = 0; i < 500 && !seen; ++i) {
    auto r = spawned->try_wait();
    ASSERT_TRUE(r);
    seen = *r;
    if (!seen) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->code, 5);
  auto again = spawned->wait();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->code, 5);
}

TEST(ChildTest, KillFromAnotherThreadEndsAWait) {
  auto spawned = Child::spawn("/bin/sleep", {"30"});
  ASSERT_TRUE(spawned);
  Child child = std::move(spawned).value();
  // Kill only once this thread blocks in the wait, so that the kill is what ends the wait.
  const pid_t waiter = ::gettid();
  std::thread killer([&] {
    const std::string syscall_file = "/proc/self/task/" + std::to_string(waiter) + "/syscall";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      std::ifstream in(syscall_file);
      long number = -1;
      if ((in >> number && number == SYS_waitid) || std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(1ms);
    }
    child.kill_group();
  });
  auto r = child.wait();
  killer.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->signal, SIGKILL);
}

TEST(ChildTest, DestructorKillsAndReapsARunningChild) {
  pid_t pid = -1;
  {
    auto spawned = Child::spawn("/bin/sleep", {"30"});
    ASSERT_TRUE(spawned);
    Child moved = std::move(spawned).value();  // the moved-from Child owns nothing
    pid = moved.pid();
  }
  // Reaped: no longer our child, and no process (not even a zombie) under that id.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(ChildTest, PipesDoNotLeakIntoOtherChildren) {
  // A second child started while the first runs must not hold the first one's pipe open, or the
  // reader of the first would never see end of file.
  auto first = Child::spawn(kSh, {"-c", "echo one"});
  ASSERT_TRUE(first);
  auto second = Child::spawn("/bin/sleep", {"30"});
  ASSERT_TRUE(second);
  UniqueFd out = first->take_stdout();
  auto text = read_all(out.get());  // would block for 30 s on a leaked write end
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "one\n");
  second->kill_group();
}

TEST(ChildTest, DescriptorsAboveTwoStayBehind) {
  // Descriptors opened elsewhere in the program without close-on-exec (a server's client socket,
  // a library's file) must not reach any child.
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  UniqueFd a(sockets[0]), b(sockets[1]);
  const std::string probe = "[ -e /proc/$$/fd/" + std::to_string(a.get()) + " ] && echo inherited || echo closed";
  for (const SpawnOptions& options : {SpawnOptions{}, SpawnOptions{Stream::Inherit, Stream::Pipe, Stream::Inherit, false},
                                      SpawnOptions{Stream::Null, Stream::Pipe, Stream::Pipe, true, true}}) {
    auto child = Child::spawn(kSh, {"-c", probe}, options);
    ASSERT_TRUE(child);
    UniqueFd out = child->take_stdout();
    auto text = read_all(out.get());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "closed\n");
    EXPECT_TRUE(child->wait());
  }
  auto captured = run_capture(kSh, {"-c", probe + "; echo err >&2"});
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->out, "closed\n");
  EXPECT_EQ(captured->err, "err\n");  // the standard streams themselves still arrive
}

// A child tied to the program's life must not die with the thread that asked for it: export
// threads come and go while the program runs.
TEST(ChildTest, ATiedChildOutlivesTheThreadThatStartedIt) {
  std::optional<Child> child;
  pid_t tid = 0;
  std::thread starter([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    SpawnOptions options;
    options.ends_with_program = true;
    auto spawned = Child::spawn("/bin/sleep", {"300"}, options);
    if (spawned) child.emplace(std::move(spawned).value());
  });
  starter.join();
  ASSERT_TRUE(child);
  // Wait until the thread is wholly gone: a signal owed to its children has been sent by then.
  ASSERT_TRUE(gone_soon(tid));
  std::ifstream status("/proc/" + std::to_string(child->pid()) + "/status");
  std::string line, pending;
  while (std::getline(status, line))
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) pending += line + " ";
  EXPECT_EQ(pending.find("100 "), std::string::npos) << "SIGKILL pending: " << pending;
  auto still = child->try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still) << "ended with signal " << (*still)->signal;
  child->kill_group();
  EXPECT_EQ(child->wait()->signal, SIGKILL);

  // A program that cannot be started says why, as an untied start does.
  SpawnOptions options;
  options.ends_with_program = true;
  auto missing = Child::spawn("/nonexistent/ffmpeg", {}, options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace vk::platform
