#pragma once
// Writes that fail as on a full disk, without filling one: while a NoRoomToWrite lives, this
// process may not make any file larger than 0 bytes (a write fails with EFBIG; SIGXFSZ is ignored
// so that it does not end the process). Creating and reading files still work.
#include <signal.h>
#include <sys/resource.h>

namespace vk::test_support {

class NoRoomToWrite {
 public:
  NoRoomToWrite() {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit none = saved_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~NoRoomToWrite() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }
  NoRoomToWrite(const NoRoomToWrite&) = delete;
  NoRoomToWrite& operator=(const NoRoomToWrite&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

}  // namespace vk::test_support
