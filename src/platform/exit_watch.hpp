#pragma once
// Sleeping between polls of a child without oversleeping its end: a wait that returns when the
// interval is over or as soon as the child (still unreaped) has ended, whichever comes first.
#include <sys/types.h>

#include <chrono>

#include "platform/process.hpp"

namespace vk::platform {

class ExitWatch {
 public:
  // Watches `pid`, a child of ours that has not been reaped yet. Without kernel support the watch
  // degrades to a plain sleep.
  explicit ExitWatch(pid_t pid);
  ~ExitWatch();
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  // Sleeps at most `interval`; returns early once the child has ended (it is not reaped here).
  void sleep(std::chrono::milliseconds interval) const;

 private:
  UniqueFd fd_;
};

}  // namespace vk::platform
