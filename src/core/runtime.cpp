/*
 * Runs tasks on worker threads that share one queue under one mutex, and runs Strand tasks one at
 * a time on that pool. Workers count themselves idle while they wait, and destruction lets them
 * finish the queue before joining.
 */
#include "core/runtime.hpp"

#include <algorithm>

namespace vk::core {

TaskRuntime::TaskRuntime(std::size_t workers, std::size_t max_workers) {
  if (workers == 0) workers = 1;
  max_workers_ = std::max(workers, max_workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { worker_loop(); });
}

TaskRuntime::~TaskRuntime() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

void TaskRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    // A worker is added while fewer workers are idle than tasks wait: one idle worker and two
    // queued tasks gives 1 < 2, so a thread starts unless max_workers_ is reached.
    if (idle_ < queue_.size() && workers_.size() < max_workers_) workers_.emplace_back([this] { worker_loop(); });
  }
  cv_.notify_one();
}

void TaskRuntime::worker_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      ++idle_;
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping with nothing left
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_guarded(task);
  }
}

void Strand::post(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mu);
    state_->queue.push_back(std::move(task));
    // Only the post that finds no drainer running spawns one; later posts just queue behind it.
    if (state_->draining) return;
    state_->draining = true;
  }
  runtime_.spawn([state = state_] {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(state->mu);
        if (state->queue.empty()) {
          // Cleared under the lock that saw the queue empty, so a racing post either is drained
          // here or spawns a new drainer.
          state->draining = false;
          return;
        }
        next = std::move(state->queue.front());
        state->queue.pop_front();
      }
      run_guarded(next);
    }
  });
}

}  // namespace vk::core
