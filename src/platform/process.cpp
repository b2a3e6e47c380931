#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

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

Expected<std::string, std::string> read_all(int fd) {
  std::string out;
  std::array<char, 16384> buf;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      out.append(buf.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return unexpected(errno_text(errno));
    }
  }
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
  int rc = ::posix_spawn(&pid, prog.c_str(), &fa.fa, &sa.attr, argv.data(), environ);
  if (rc != 0) return unexpected(errno_text(rc));

  auto state = std::make_unique<State>();
  state->pid = pid;
  state->leads_group = options.new_group;
  state->out = std::move(out_r);
  state->err = std::move(err_r);
  return Child(std::move(state));
}

pid_t Child::pid() const { return state_ ? state_->pid : -1; }
int Child::stdout_fd() const { return state_ ? state_->out.get() : -1; }
int Child::stderr_fd() const { return state_ ? state_->err.get() : -1; }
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
Expected<Captured, std::string> run_capture(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto spawned = Child::spawn(program, args, SpawnOptions{Stream::Null, Stream::Pipe, Stream::Pipe, false});
  if (!spawned) return unexpected(std::move(spawned).error());
  Child child = std::move(spawned).value();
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
  auto spawned = Child::spawn(program, args, SpawnOptions{Stream::Inherit, Stream::Null, Stream::Null, false});
  if (!spawned) return unexpected(std::move(spawned).error());
  return spawned->wait();
}

}  // namespace vk::platform
