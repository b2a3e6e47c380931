// The logging facility on spdlog, with sinks of our own. The line is formatted once, before the
// logger sees it, so every sink writes exactly the same text; spdlog only fans the record out to
// the sinks in order (standard output, the log file, the page).
#include "core/log.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/sink.h>

#include "core/panic.hpp"
#include "core/text.hpp"
#include "platform/append_file.hpp"
#include "platform/file_lock.hpp"

namespace vk::log {
namespace {

const char* level_name(Level l) {
  switch (l) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
  }
  return spdlog::level::info;
}

int numeric_level(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return 1;
    case spdlog::level::debug: return 2;
    case spdlog::level::info: return 3;
    case spdlog::level::warn: return 4;
    default: return 5;
  }
}

// Local time; UTC when the local offset cannot be determined.
std::tm civil_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) gmtime_r(&t, &tm);
  return tm;
}

std::string_view payload_of(const spdlog::details::log_msg& msg) { return {msg.payload.data(), msg.payload.size()}; }

// ---- standard output -----------------------------------------------------------------------
class StdoutSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string out(payload_of(msg));
    out += '\n';
    // One write per record: stdio's own lock keeps it whole against other writers of stdout.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  void flush_() override { std::fflush(stdout); }
};

// ---- the log file, rotated by size ---------------------------------------------------------
// Several running copies of the program may share the folder. Each learns the file's real size
// before every record and notices when another copy has rotated the file away; rotations take a
// lock file in the folder, so one copy rotates at a time and the others see its result.
constexpr const char* kRotationLock = "rotation.lock";

class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  RotatingFileSink(std::filesystem::path dir, std::string stem, std::uintmax_t max_bytes, std::size_t keep)
      : dir_(std::move(dir)), stem_(std::move(stem)), max_bytes_(max_bytes), keep_(keep) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);  // where the lock file lives
    // A file already at the limit is rotated before anything is written to it; then the rotated
    // files are cut down to the bound.
    auto lock = platform::FileLock::acquire(dir_ / kRotationLock);
    follow_current();
    if (due(size_now(), 0)) rotate();
    prune(keep_);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string out(payload_of(msg));
    out += '\n';
    follow_current();
    // A record never straddles two files: rotate first when it would carry the file past the limit.
    if (due(size_now(), out.size())) rotate_if_due(out.size());
    if (!file_) return;  // the folder is not writable: the record is lost for this sink only
    // One write with O_APPEND: records of other threads and other copies never cut into it.
    (void)file_->append(out);
  }
  void flush_() override {}  // every record is handed to the file as it comes

 private:
  std::filesystem::path current_path() const { return dir_ / (stem_ + ".log"); }

  // Whether a file of `size` bytes must be rotated before a record of `bytes` (0: at start, where
  // a file at the limit already is).
  bool due(std::uint64_t size, std::size_t bytes) const {
    return size > 0 && (bytes == 0 ? size >= max_bytes_ : size + bytes > max_bytes_);
  }

  // The current file's size now, every copy's records included; 0 without a file.
  std::uint64_t size_now() const {
    if (!file_) return 0;
    auto size = file_->size();
    return size ? *size : 0;
  }

  // Keeps the descriptor on the file the current name gives: another copy may have rotated it,
  // and the folder can be emptied or removed while we run (the user opens it from the app).
  void follow_current() {
    if (file_ && !file_->named_by(current_path())) file_.reset();
    if (file_) return;
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (auto f = platform::AppendFile::open(current_path())) file_.emplace(std::move(f).value());
  }

  // The rotated files (stem, "_", any text, ".log") ordered by the text between, oldest first.
  std::vector<std::filesystem::path> rotated_files() const {
    const std::string prefix = stem_ + "_";
    std::vector<std::pair<std::string, std::filesystem::path>> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() < prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
          name.compare(name.size() - 4, 4, ".log") != 0)
        continue;
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      found.emplace_back(name.substr(prefix.size(), name.size() - prefix.size() - 4), it->path());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::filesystem::path> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
  }

  void prune(std::size_t keep) {
    auto files = rotated_files();
    std::error_code ec;
    for (std::size_t k = 0; k + keep < files.size(); ++k) std::filesystem::remove(files[k], ec);
  }

  // The name for a rotation now: the stem and the local date and time; when another rotation of
  // the same second has it, the same with "_001", "_002"... added, which the rotated-file listing
  // counts and orders right after it, so nothing is kept beyond the bound.
  std::optional<std::filesystem::path> free_rotated_name() const {
    const std::tm tm = civil_now();
    const std::string base = fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", stem_, tm.tm_year + 1900,
                                         tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    for (int n = 0; n < 1000; ++n) {
      const std::filesystem::path p = dir_ / (n == 0 ? base + ".log" : fmt::format("{}_{:03}.log", base, n));
      std::error_code ec;
      if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec))) return p;
    }
    return std::nullopt;
  }

  void rotate_if_due(std::size_t bytes) {
    // Without the lock (a folder we may not create files in) the rotation still happens, alone.
    auto lock = platform::FileLock::acquire(dir_ / kRotationLock);
    // Another copy may have rotated while we waited: judge the file the name gives now.
    follow_current();
    if (due(size_now(), bytes)) rotate();
  }

  // Under the rotation lock.
  void rotate() {
    file_.reset();
    prune(keep_ > 0 ? keep_ - 1 : 0);
    if (auto target = free_rotated_name()) {
      std::error_code ec;
      std::filesystem::rename(current_path(), *target, ec);
    }
    follow_current();
  }

  std::filesystem::path dir_;
  std::string stem_;
  std::uintmax_t max_bytes_;
  std::size_t keep_;
  std::optional<platform::AppendFile> file_;
};

// ---- the page ------------------------------------------------------------------------------
// Records are handed to the page from a thread of the sink's own, so a slow page never holds up a
// writer. Records raised while a record is being delivered (the host logging from inside its
// callback, or a fault in it) skip the page, which keeps one failing page from feeding itself.
thread_local bool t_delivering = false;

class PageQueueSink final : public spdlog::sinks::sink {
 public:
  // Beyond this many undelivered records new ones are dropped rather than piling up without bound.
  static constexpr std::size_t kMaxQueued = 10'000;

  explicit PageQueueSink(PageSink page) : state_(std::make_shared<State>()) {
    state_->page = std::move(page);
    // The thread shares the state, so it stays valid even when the thread outlives the sink.
    thread_ = std::thread([state = state_] { deliver_loop(*state); });
  }
  ~PageQueueSink() override {
    {
      std::lock_guard lock(state_->mu);
      state_->stopping = true;
    }
    state_->cv.notify_all();
    // The last owner may be the delivery thread itself (a reconfiguration from inside the page).
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  void log(const spdlog::details::log_msg& msg) override {
    if (t_delivering) return;
    State& s = *state_;
    std::lock_guard lock(s.mu);
    ++s.accepted;
    if (s.queue.size() >= kMaxQueued) {
      ++s.done;
      return;
    }
    s.queue.emplace_back(std::string(payload_of(msg)), numeric_level(msg.level));
    s.cv.notify_all();
  }
  // Waits until every record accepted so far has been handed to the page.
  void flush() override {
    if (t_delivering) return;
    State& s = *state_;
    std::unique_lock lock(s.mu);
    const std::uint64_t target = s.accepted;
    s.cv.wait(lock, [&] { return s.done >= target; });
  }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  struct State {
    PageSink page;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<std::string, int>> queue;
    std::uint64_t accepted = 0;
    std::uint64_t done = 0;
    bool stopping = false;
  };

  static void deliver_loop(State& s) {
    t_delivering = true;
    std::unique_lock lock(s.mu);
    for (;;) {
      s.cv.wait(lock, [&] { return s.stopping || !s.queue.empty(); });
      if (s.queue.empty()) return;  // stopping, and everything has been delivered
      auto [line, level] = std::move(s.queue.front());
      s.queue.pop_front();
      lock.unlock();
      core::run_guarded([&] { s.page(line, level); });
      lock.lock();
      ++s.done;
      s.cv.notify_all();
    }
  }

  std::shared_ptr<State> state_;
  std::thread thread_;
};

// ---- the process-wide logger ---------------------------------------------------------------
std::shared_ptr<spdlog::logger> make_logger(std::vector<spdlog::sink_ptr> sinks) {
  auto logger = std::make_shared<spdlog::logger>(std::string(kRoot), sinks.begin(), sinks.end());
  logger->set_level(spdlog::level::info);
  // A sink that fails must not print to standard error; the record is simply lost.
  logger->set_error_handler([](const std::string&) {});
  return logger;
}

struct Slot {
  std::mutex mu;
  // Until the first configuration, records go to standard output only.
  std::shared_ptr<spdlog::logger> logger = make_logger({std::make_shared<StdoutSink>()});
};

Slot& slot() {
  static Slot* s = new Slot();  // never destroyed: threads may log during static destruction
  return *s;
}

std::shared_ptr<spdlog::logger> current() {
  Slot& s = slot();
  std::lock_guard lock(s.mu);
  return s.logger;
}

void replace(std::shared_ptr<spdlog::logger> next) {
  Slot& s = slot();
  std::shared_ptr<spdlog::logger> previous;
  {
    std::lock_guard lock(s.mu);
    previous = std::exchange(s.logger, std::move(next));
  }
  // The old sinks finish outside the lock (the page sink drains its queue first).
  if (previous) previous->flush();
}

}  // namespace

void configure(const Config& config) {
  std::vector<spdlog::sink_ptr> sinks;
  if (config.to_stdout) sinks.push_back(std::make_shared<StdoutSink>());
  if (!config.log_dir.empty())
    sinks.push_back(std::make_shared<RotatingFileSink>(config.log_dir, config.file_stem, config.max_file_bytes,
                                                       config.keep_rotated));
  if (config.page) sinks.push_back(std::make_shared<PageQueueSink>(config.page));
  replace(make_logger(std::move(sinks)));
}

void shutdown() { replace(nullptr); }

void flush() {
  if (auto logger = current()) logger->flush();
}

bool enabled(Level level) { return static_cast<int>(level) >= static_cast<int>(Level::Info); }

std::string format_line(Level level, std::string_view target, std::string_view message) {
  const std::tm tm = civil_now();
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, level_name(level), target, message);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  auto logger = current();
  if (!logger) return;
  // One record, one line: a line feed or another control character from a file name, a preset
  // name or the page's own text is written as an escape, so it cannot forge a record of its own.
  const std::string line = format_line(level, target, core::text::escape_controls(message));
  logger->log(to_spdlog(level), spdlog::string_view_t(line.data(), line.size()));
}

}  // namespace vk::log
