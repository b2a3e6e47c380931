#pragma once
// What tests and benchmarks may see and do of the registry beyond what the program uses.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

#include "media/process_manager.hpp"

namespace vk::media {

struct ProcessManagerTesting {
  // How many jobs are registered now.
  static std::size_t registered(const ProcessManager& m) {
    std::lock_guard lock(m.mu_);
    return m.jobs_.size();
  }
  // Called at each of a run's named steps ("reserved", "spawned", "removing") before it acts. It
  // runs on the run's own thread and never under the manager's lock, so it may block for as long
  // as the test needs and may call back into the manager (cancel_all): the run goes on only once
  // it returns. Set it before any run starts.
  static void hold_at_steps(ProcessManager& m, std::function<void(std::string_view step)> hook) {
    m.step_hook_ = std::move(hook);
  }
};

}  // namespace vk::media
