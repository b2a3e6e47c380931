#pragma once
// Child processes: run a program and capture its output, or keep a running child with its pipes.
//
// A Child always ends reaped: its destructor kills a child that still runs and waits for it, so no
// zombie is left behind. A child receives only its three standard streams: pipes are opened
// close-on-exec (concurrent spawns never inherit each other's pipe ends) and every other
// descriptor above 2 is closed in the child.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"

namespace vk::platform {

// How a child ended: an exit code, or the signal that ended it.
struct ExitStatus {
  int code = -1;   // valid when signal == 0
  int signal = 0;  // non-zero when a signal ended the child
  bool success() const { return signal == 0 && code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

enum class Stream {
  Null,     // the null device
  Inherit,  // this process's own stream
  Pipe,     // a pipe whose other end the Child holds
};

struct SpawnOptions {
  Stream in = Stream::Null;  // Pipe is not offered for standard input
  Stream out = Stream::Pipe;
  Stream err = Stream::Pipe;
  // The child leads a new process group (its id is the child's pid), so the whole tree it starts
  // can be ended with one signal.
  bool new_group = true;
  // The child is killed as soon as this program ends, however it ends (a crash, SIGKILL), so it
  // never runs on as an orphan. Such children are started from one thread that lives as long as
  // the program: the kernel's parent-death signal follows the thread that started a child, and
  // the threads that ask for one come and go.
  bool ends_with_program = false;
};

class Child {
 public:
  // Starts `program` (a path, not searched on PATH) with `args` (program name excluded).
  // The error is the operating system's text.
  static Expected<Child, std::string> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                            const SpawnOptions& options = {});

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();  // kills the group of a child that still runs, then reaps it

  pid_t pid() const;
  UniqueFd take_stdout();
  UniqueFd take_stderr();

  // Non-blocking: the exit status once the child has ended (it is then reaped), else nothing.
  Expected<std::optional<ExitStatus>, std::string> try_wait();
  // Blocks until the child has ended and answers its status.
  Expected<ExitStatus, std::string> wait();
  // Sends SIGKILL to the child's whole process group (to the child alone when it leads none), then
  // reaps it. Does nothing for a child already reaped. Safe to call from another thread while one
  // thread waits or polls.
  void kill_group();

 private:
  struct State;
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Lets another thread end the child of a run that waits for it (a cancel). `started` is handed a
// call that kills the child; the call may come from any thread at any time, and does nothing once
// the run is over. `started` answers false when the run is no longer wanted: the child is then
// killed at once. `ended` follows once the child has been reaped, before the run returns.
struct ChildWatch {
  std::function<bool(std::function<void()> kill)> started;
  std::function<void()> ended;
};

struct Captured {
  ExitStatus status;
  std::string out;  // standard output, whole
  std::string err;  // standard error, whole
};

// Runs `program` with standard input on the null device and both output streams captured whole
// (read concurrently, so neither pipe can fill up and stall the child); waits for it to end. The
// child leads its own group and ends with this program (see SpawnOptions): a run that never
// answers must not outlive the program that waits for it. `watch` lets a cancel end it earlier.
Expected<Captured, std::string> run_capture(const std::filesystem::path& program, const std::vector<std::string>& args,
                                            const ChildWatch& watch = {});

// Runs `program` with standard input inherited and both output streams sent to the null device;
// waits for it to end. The child ends with this program, like run_capture's.
Expected<ExitStatus, std::string> run_quiet(const std::filesystem::path& program, const std::vector<std::string>& args);

// SIGKILL to the process group led by `pid`. Answers false when no such group exists.
bool kill_process_group(pid_t pid);

}  // namespace vk::platform
