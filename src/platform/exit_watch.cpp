/*
 * A pidfd becomes readable once the watched process ends, so sleep polls it with whatever time is
 * left. An interrupted poll is retried with the remaining time; any other result ends the wait.
 * When no pidfd could be opened, the sleep is a plain one.
 */
#include "platform/exit_watch.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace vk::platform {

// Through syscall(): this glibc's <sys/pidfd.h> declares pidfd_open without C linkage.
ExitWatch::ExitWatch(pid_t pid) : fd_(pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1) {}
// UniqueFd closes the pidfd when there is one.
ExitWatch::~ExitWatch() = default;

void ExitWatch::sleep(std::chrono::milliseconds interval) const {
  // There is no valid pidfd when the pid is 0 or less, or when pidfd_open failed.
  if (!fd_.valid()) {
    std::this_thread::sleep_for(interval);
    return;
  }
  const auto until = std::chrono::steady_clock::now() + interval;
  for (;;) {
    // Recomputed after each interruption, so retries never extend the total wait past `until`.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd_.get(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // A positive result means the child ended, 0 means the time is over, and any other error ends
    // the wait early.
    if (r >= 0 || errno != EINTR) return;
  }
}

}  // namespace vk::platform
