#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <iterator>
#include <latch>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

namespace vk::core {
namespace {

// The threads of this process, as the kernel lists them.
std::size_t process_threads() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(RuntimeTest, TasksRunOnWorkers) {
  std::atomic<int> n{0};
  {
    TaskRuntime rt(2);
    for (int i = 0; i < 10; ++i) rt.spawn([&] { ++n; });
  }
  EXPECT_EQ(n, 10);
}

TEST(RuntimeTest, TasksThatWaitDoNotHoldBackLaterTasks) {
  // Six tasks that each wait for all six to have started: a fixed pool of two would never get
  // there. The wait is bounded only so that a regression fails instead of hanging.
  std::latch all_started(6);
  std::atomic<int> saw_all{0};
  {
    TaskRuntime rt(2);
    for (int i = 0; i < 6; ++i)
      rt.spawn([&] {
        all_started.count_down();
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!all_started.try_wait() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (all_started.try_wait()) ++saw_all;
      });
  }
  EXPECT_EQ(saw_all, 6);
}

// Tasks that hold their worker until the test opens the gate, and count how many have started.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int started = 0;
  int finished = 0;

  void hold() {
    std::unique_lock lock(mu);
    ++started;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    ++finished;
  }
  void wait_started(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return started >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(RuntimeTest, PoolStopsGrowingAtItsLimitAndQueuesTheRest) {
  Gate gate;
  {
    const std::size_t threads_before = process_threads();
    TaskRuntime rt(2, 5);
    for (int i = 0; i < 40; ++i) rt.spawn([&] { gate.hold(); });
    // A worker's thread exists once spawn has returned.
    EXPECT_EQ(process_threads() - threads_before, 5u);
    gate.wait_started(5);
    {
      std::lock_guard lock(gate.mu);
      EXPECT_EQ(gate.started, 5);  // the other 35 wait in the queue for a worker
    }
    gate.release();
  }
  EXPECT_EQ(gate.finished, 40);
}

TEST(RuntimeTest, LongTasksUpToTheLimitLeaveRoomForAnother) {
  // Eight tasks that wait for their exports, then an update check: it runs while they still wait.
  Gate gate;
  std::promise<void> checked;
  {
    TaskRuntime rt(4, 12);
    for (int i = 0; i < 8; ++i) rt.spawn([&] { gate.hold(); });
    gate.wait_started(8);
    rt.spawn([&] { checked.set_value(); });
    // Bounded only so that a regression fails instead of hanging.
    EXPECT_EQ(checked.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
    gate.release();
  }
  EXPECT_EQ(gate.finished, 8);
}

TEST(RuntimeTest, AStrandRunsItsTasksOneAtATimeInOrderOffTheCallersThread) {
  // The first task waits at a gate: every later one waits behind it, though workers are idle,
  // and none runs on the thread that posts. A task that fails does not stop the ones after it.
  std::promise<void> open;
  auto gate = open.get_future().share();
  std::mutex mu;
  std::vector<int> ran;
  int running = 0, most_at_once = 0;
  bool on_caller = false;
  const auto caller = std::this_thread::get_id();
  std::promise<void> last_ran;
  {
    TaskRuntime rt(4);
    Strand strand(rt);
    auto task = [&](int i) {
      return [&, i] {
        {
          std::lock_guard lock(mu);
          most_at_once = std::max(most_at_once, ++running);
          on_caller = on_caller || std::this_thread::get_id() == caller;
        }
        if (i == 0) gate.wait();
        std::lock_guard lock(mu);
        ran.push_back(i);
        --running;
        if (i == 3) throw std::runtime_error("one task broke");
        if (i == 19) last_ran.set_value();
      };
    };
    for (int i = 0; i < 20; ++i) strand.post(task(i));
    {
      std::lock_guard lock(mu);
      EXPECT_TRUE(ran.empty());
    }
    open.set_value();
    // Bounded only so that a regression fails instead of hanging.
    EXPECT_EQ(last_ran.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
  }
  std::vector<int> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(most_at_once, 1);
  EXPECT_FALSE(on_caller);
}

TEST(RuntimeTest, BlockingWorkJoinsValueOrFailure) {
  auto ok = TaskRuntime::spawn_blocking([] { return 42; }).join();
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 42);
  auto bad = TaskRuntime::spawn_blocking([]() -> int { panic("worker broke"); }).join();
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("worker broke"), std::string::npos);
  // Whatever the fault carries, the join text has the same payload as the panic record.
  EXPECT_EQ(TaskRuntime::spawn_blocking([]() -> int { throw std::string("owned"); }).join().error(), "task panicked: owned");
  EXPECT_EQ(TaskRuntime::spawn_blocking([] { throw 7; }).join().error(), "task panicked: unknown panic payload");
}

}  // namespace
}  // namespace vk::core
