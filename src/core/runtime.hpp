#pragma once
// The asynchronous runtime: a pool of worker threads for task commands, and blocking work on
// threads of its own whose end is joined as a value or as a join failure text.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/expected.hpp"
#include "core/panic.hpp"

namespace vk::core {

class TaskRuntime {
 public:
  // Starts `workers` threads; the pool grows up to `max_workers` (at least `workers`).
  explicit TaskRuntime(std::size_t workers = 4, std::size_t max_workers = 12);
  ~TaskRuntime();  // finishes queued tasks, joins the workers
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs `task` on a worker; a fault that escapes it is logged as a panic. Task commands wait for
  // their exports to finish, so the pool grows when no worker is idle instead of queueing behind
  // them: a running batch must never hold back an update check or a second export. The growth
  // stops at `max_workers`; later tasks wait in the queue for a worker, so a page that sends
  // calls without end cannot make threads without end.
  void spawn(std::function<void()> task);

  // The end of one piece of blocking work (see spawn_blocking).
  template <class R>
  class Join {
   public:
    explicit Join(std::future<R> f) : f_(std::move(f)) {}
    // Waits until the work has returned, then answers its value, or a text when it died from a
    // fault. A Join dropped without this does not wait: the work runs on regardless.
    Expected<R, std::string> join() {
      try {
        if constexpr (std::is_void_v<R>) {
          f_.get();
          return Expected<R, std::string>();
        } else {
          return f_.get();
        }
      } catch (...) {
        return unexpected("task panicked: " + panic_payload(std::current_exception()));
      }
    }

   private:
    std::future<R> f_;
  };

  // Runs `work` on a new thread of its own, beside the pool, and answers the Join of its end. A
  // fault that escapes `work` is logged as a panic and comes back through `join`. The thread is
  // detached and belongs to no runtime (this is static): it runs until `work` returns, even after
  // every TaskRuntime and the Join are gone, so whatever `work` holds must stay valid that long
  // (capture it by value or through shared pointers).
  template <class F, class R = std::invoke_result_t<F>>
  static Join<R> spawn_blocking(F work) {
    auto task = std::make_shared<std::packaged_task<R()>>([w = std::move(work)]() mutable -> R {
      try {
        return w();
      } catch (...) {
        report_panic(std::current_exception());
        throw;
      }
    });
    std::future<R> f = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    return Join<R>(std::move(f));
  }

 private:
  void worker_loop();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::size_t idle_ = 0;
  std::size_t max_workers_;
  std::vector<std::thread> workers_;
};

// Tasks that must take effect one at a time and in the order they were handed in, yet not on the
// caller's thread: each runs on a worker of `runtime` once the one before it has returned. A
// fault that escapes a task is logged as a panic and the next one runs.
class Strand {
 public:
  explicit Strand(TaskRuntime& runtime) : runtime_(runtime), state_(std::make_shared<State>()) {}
  void post(std::function<void()> task);

 private:
  struct State {
    std::mutex mu;
    std::deque<std::function<void()>> queue;
    bool draining = false;  // a worker runs the queue until it is empty
  };
  TaskRuntime& runtime_;
  // Shared with the worker that drains it, which may still be returning when the strand goes.
  std::shared_ptr<State> state_;
};

// Starts `work` on a thread of its own so that it runs beside the caller's; without a thread to
// spare it runs when its answer is taken. An answer never taken is waited for when the future goes.
template <class F>
std::future<std::invoke_result_t<F>> start_beside(F work) {
  try {
    return std::async(std::launch::async, std::move(work));
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(work));
  }
}

}  // namespace vk::core
