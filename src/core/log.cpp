// The logging facility on spdlog, with sinks of our own. The line is formatted once, before the
// logger sees it, so every sink writes exactly the same text; spdlog only fans the record out to
// the sinks in order (standard output, the log file, the page).
#include "core/log.hpp"

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/sink.h>

#include "core/panic.hpp"
#include "core/text.hpp"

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

// ---- the log file ------------------------------------------------------------------------
// The sink's lock hands the file one record at a time, as the other sinks get them.
class FileLineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FileLineSink(std::shared_ptr<FileSink> file) : file_(std::move(file)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string out(payload_of(msg));
    out += '\n';
    file_->write(out);
  }
  void flush_() override {}  // the file sink hands every record on as it comes

 private:
  std::shared_ptr<FileSink> file_;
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
  if (config.file) sinks.push_back(std::make_shared<FileLineSink>(config.file));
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
