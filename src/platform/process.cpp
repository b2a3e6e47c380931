#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

extern char** environ;

namespace vk::platform {

namespace {
std::string errno_text(int err) { return std::strerror(err); }

ExitStatus decode_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

// RAII holders for the spawn attribute objects.
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};
// The one thread that starts the children tied to the program's life. It is never joined: it
// waits for work until the process ends, and its state outlives every static destructor.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner spawner;
    return spawner;
  }

  // Runs `task` on the spawner thread and waits for it.
  template <class T>
  T run(std::function<T()> task) {
    std::packaged_task<T()> packaged(std::move(task));
    std::future<T> result = packaged.get_future();
    {
      std::lock_guard lock(state_->mu);
      state_->tasks.emplace_back([&packaged] { packaged(); });
    }
    state_->cv.notify_one();
    return result.get();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
  };
  Spawner() : state_(std::make_shared<State>()) {
    std::thread([state = state_] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(state->mu);
          state->cv.wait(lock, [&] { return !state->tasks.empty(); });
          task = std::move(state->tasks.front());
          state->tasks.pop_front();
        }
        task();
      }
    }).detach();
  }
  std::shared_ptr<State> state_;
};

// What the child side of a tied start needs, all prepared before the fork: after it, the child may
// only make async-signal-safe calls.
struct TiedStart {
  const char* program;
  char* const* argv;
  std::array<int, 3> sources{-1, -1, -1};  // descriptor for 0, 1, 2; -1 keeps this process's own
  bool new_group;
  pid_t parent;
  int report;  // write end of the close-on-exec pipe that carries an exec failure's errno
};

// Tells the parent why the child could not reach its program, and ends the child.
[[noreturn]] void child_failed(int report, int err) {
  ssize_t ignored = ::write(report, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void tied_child(const TiedStart& s) {
  auto fail = [&](int err) { child_failed(s.report, err); };
  if (s.new_group && ::setpgid(0, 0) != 0) fail(errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  // The program may have ended before the signal was asked for: then nobody would send it.
  if (::getppid() != s.parent) ::_exit(127);
  // Lift the sources above the standard numbers first, so no dup2 below overwrites another's source.
  std::array<int, 3> lifted{-1, -1, -1};
  for (int target = 0; target < 3; ++target) {
    if (s.sources[target] < 0) continue;
    lifted[target] = ::fcntl(s.sources[target], F_DUPFD_CLOEXEC, 3);
    if (lifted[target] < 0) fail(errno);
  }
  for (int target = 0; target < 3; ++target)
    if (lifted[target] >= 0 && ::dup2(lifted[target], target) < 0) fail(errno);
  // Only the three standard streams go on; the report pipe closes at exec by itself.
  const auto report = static_cast<unsigned>(s.report);
  if ((report > 3 && ::close_range(3, report - 1, 0) != 0) || ::close_range(report + 1, ~0U, 0) != 0) {
    rlimit limit{};
    const int top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur) : 65536;
    for (int fd = 3; fd < top; ++fd)
      if (fd != s.report) ::close(fd);
  }
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  ::execve(s.program, s.argv, environ);
  child_failed(s.report, errno);
}

// Forks on the spawner thread; answers the pid once the child has reached its program.
Expected<pid_t, std::string> start_tied(TiedStart s) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return unexpected(errno_text(errno));
  UniqueFd report_r(report[0]), report_w(report[1]);
  s.report = report_w.get();
  s.parent = ::getpid();
  // errno is the spawner thread's own: a failed fork answers it negated. The fork runs no fork
  // handlers of the program's libraries (the child calls none of them before exec).
  const pid_t pid = Spawner::instance().run<pid_t>([&s] {
    const pid_t p = ::_Fork();
    if (p == 0) tied_child(s);
    return p < 0 ? -errno : p;
  });
  if (pid < 0) return unexpected(errno_text(-pid));
  report_w.reset();
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report_r.get(), &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof err)) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return unexpected(errno_text(err));
  }
  return pid;
}
}  // namespace

// ---- UniqueFd -------------------------------------------------------------------------------
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// ---- Child ----------------------------------------------------------------------------------
struct Child::State {
  pid_t pid = -1;
  bool leads_group = false;
  UniqueFd out, err;
  // Reaping happens only under this lock, so a signal sent under it can never reach a recycled pid.
  std::mutex mu;
  std::optional<ExitStatus> status;

  // Reaps without blocking. Answers an error only when the child cannot be waited for at all.
  Expected<void, std::string> reap_nohang_locked() {
    if (status) return {};
    for (;;) {
      int st = 0;
      pid_t r = ::waitpid(pid, &st, WNOHANG);
      if (r == pid) {
        status = decode_status(st);
        return {};
      }
      if (r == 0) return {};
      if (errno == EINTR) continue;
      return unexpected(errno_text(errno));
    }
  }

  void kill_and_reap_locked() {
    if (status) return;
    if (!leads_group || ::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
    for (;;) {
      int st = 0;
      pid_t r = ::waitpid(pid, &st, 0);
      if (r == pid) {
        status = decode_status(st);
        return;
      }
      if (r < 0 && errno == EINTR) continue;
      // ECHILD: nothing left to reap. Record a signal death so the child counts as ended.
      status = ExitStatus{-1, SIGKILL};
      return;
    }
  }
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (state_) {
      std::lock_guard lock(state_->mu);
      state_->kill_and_reap_locked();
    }
    state_ = std::move(o.state_);
  }
  return *this;
}
Child::~Child() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->kill_and_reap_locked();
}

Expected<Child, std::string> Child::spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                          const SpawnOptions& options) {
  FileActions fa;
  SpawnAttr sa;
  UniqueFd out_r, out_w, err_r, err_w;

  auto make_pipe = [](UniqueFd& r, UniqueFd& w) -> Expected<void, std::string> {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(errno_text(errno));
    r.reset(fds[0]);
    w.reset(fds[1]);
    return {};
  };

  switch (options.in) {
    case Stream::Null:
    case Stream::Pipe:
      posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
      break;
    case Stream::Inherit:
      break;
  }
  auto setup_output = [&](Stream mode, int target, UniqueFd& r, UniqueFd& w) -> Expected<void, std::string> {
    switch (mode) {
      case Stream::Null:
        posix_spawn_file_actions_addopen(&fa.fa, target, "/dev/null", O_WRONLY, 0);
        break;
      case Stream::Inherit:
        break;
      case Stream::Pipe: {
        auto made = make_pipe(r, w);
        if (!made) return made;
        // dup2 clears close-on-exec on the target descriptor; the originals close at exec.
        posix_spawn_file_actions_adddup2(&fa.fa, w.get(), target);
        break;
      }
    }
    return {};
  };
  if (auto r = setup_output(options.out, 1, out_r, out_w); !r) return unexpected(std::move(r).error());
  if (auto r = setup_output(options.err, 2, err_r, err_w); !r) return unexpected(std::move(r).error());
  // Close-on-exec covers only our own descriptors: others in the program (a server's client
  // sockets, a library's files) are closed in the child too, after the standard streams are set.
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&sa.attr, 0);
  }
  // Worker threads may block signals and servers ignore SIGPIPE; the child starts with neither.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&sa.attr, &empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&sa.attr, &defaults);
  posix_spawnattr_setflags(&sa.attr, flags);

  std::string prog = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(prog.data());
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (options.ends_with_program) {
    TiedStart tied{prog.c_str(), argv.data(), {-1, -1, -1}, options.new_group, 0, -1};
    std::array<UniqueFd, 3> nulls;
    const std::array<Stream, 3> modes{options.in == Stream::Pipe ? Stream::Null : options.in, options.out, options.err};
    const std::array<int, 3> writers{-1, out_w.get(), err_w.get()};
    for (int target = 0; target < 3; ++target) {
      if (modes[target] == Stream::Null) {
        nulls[target].reset(::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
        if (!nulls[target].valid()) return unexpected(errno_text(errno));
        tied.sources[target] = nulls[target].get();
      } else if (modes[target] == Stream::Pipe) {
        tied.sources[target] = writers[target];
      }
    }
    auto started = start_tied(tied);
    if (!started) return unexpected(std::move(started).error());
    pid = *started;
  } else {
    int rc = ::posix_spawn(&pid, prog.c_str(), &fa.fa, &sa.attr, argv.data(), environ);
    if (rc != 0) return unexpected(errno_text(rc));
  }

  auto state = std::make_unique<State>();
  state->pid = pid;
  state->leads_group = options.new_group;
  state->out = std::move(out_r);
  state->err = std::move(err_r);
  return Child(std::move(state));
}

pid_t Child::pid() const { return state_ ? state_->pid : -1; }
UniqueFd Child::take_stdout() { return state_ ? std::move(state_->out) : UniqueFd(); }
UniqueFd Child::take_stderr() { return state_ ? std::move(state_->err) : UniqueFd(); }

Expected<std::optional<ExitStatus>, std::string> Child::try_wait() {
  if (!state_) return unexpected(std::string("no child process"));
  std::lock_guard lock(state_->mu);
  if (auto r = state_->reap_nohang_locked(); !r) return unexpected(std::move(r).error());
  return state_->status;
}

Expected<ExitStatus, std::string> Child::wait() {
  if (!state_) return unexpected(std::string("no child process"));
  for (;;) {
    {
      std::lock_guard lock(state_->mu);
      if (state_->status) return *state_->status;
    }
    // Wait for the end without reaping, so that the reap itself happens under the lock.
    siginfo_t info{};
    int r = ::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT);
    if (r != 0 && errno == EINTR) continue;
    std::lock_guard lock(state_->mu);
    if (state_->status) return *state_->status;
    if (r != 0) return unexpected(errno_text(errno));
    if (auto reaped = state_->reap_nohang_locked(); !reaped) return unexpected(std::move(reaped).error());
    if (state_->status) return *state_->status;
  }
}

void Child::kill_group() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->kill_and_reap_locked();
}

bool kill_process_group(pid_t pid) {
  if (pid <= 0) return false;
  return ::kill(-pid, SIGKILL) == 0;
}

// ---- one-shot runs --------------------------------------------------------------------------
Expected<Captured, std::string> run_capture(const std::filesystem::path& program, const std::vector<std::string>& args,
                                            const ChildWatch& watch) {
  // Its own group: a kill then also ends anything it started that holds the pipes open.
  auto spawned = Child::spawn(program, args, SpawnOptions{Stream::Null, Stream::Pipe, Stream::Pipe, true, true});
  if (!spawned) return unexpected(std::move(spawned).error());
  // Shared with the watch's kill call, which may outlive this run: it then finds nothing to end.
  auto owned = std::make_shared<Child>(std::move(spawned).value());
  Child& child = *owned;
  struct Unwatch {
    const ChildWatch& watch;
    bool armed = false;
    ~Unwatch() {
      if (armed && watch.ended) watch.ended();
    }
  } unwatch{watch};
  if (watch.started) {
    unwatch.armed = true;
    const std::weak_ptr<Child> weak = owned;
    if (!watch.started([weak] {
          if (auto c = weak.lock()) c->kill_group();
        }))
      child.kill_group();
  }
  UniqueFd out = child.take_stdout();
  UniqueFd err = child.take_stderr();

  Captured result;
  std::array<char, 16384> buf;
  std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    int r = ::poll(fds.data(), fds.size(), -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return unexpected(errno_text(errno));
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      ssize_t n = ::read(fds[k].fd, buf.data(), buf.size());
      if (n > 0) {
        sinks[k]->append(buf.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[k].fd = -1;  // end of file (or a broken pipe): stop polling it
        --open;
      }
    }
  }
  auto status = child.wait();
  if (!status) return unexpected(std::move(status).error());
  result.status = *status;
  return result;
}

Expected<ExitStatus, std::string> run_quiet(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto spawned = Child::spawn(program, args, SpawnOptions{Stream::Inherit, Stream::Null, Stream::Null, false, true});
  if (!spawned) return unexpected(std::move(spawned).error());
  return spawned->wait();
}

}  // namespace vk::platform
