#pragma once
// The logging facility: one process-wide logger with the sinks standard output, the log file and
// the page. Records below Info cost no formatting. The log file is a sink that whoever sets up
// logging hands in (the rotating file of the platform layer), so this layer makes no file calls.
//
//   vk::log::info("vola_kesti_lib::media::ffmpeg", "export started id={}", id);
//
// Line format: [YYYY-MM-DD][HH:MM:SS][LEVEL][target] message
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vk::log {

enum class Level { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

inline constexpr std::string_view kRoot = "vola_kesti_lib";
inline constexpr std::uintmax_t kMaxFileBytes = 5'000'000;
inline constexpr std::size_t kKeepRotated = 5;

// The page sink: called with the whole formatted line (no line feed) and the numeric level
// (1 Trace .. 5 Error), in record order, from a delivery thread of the facility's own so that a
// slow page never holds up a writer.
using PageSink = std::function<void(const std::string& line, int level)>;

// The file sink: takes each whole line, line feed included, one record at a time and in record
// order. What it does with a line it cannot write is its own affair; it never throws.
class FileSink {
 public:
  virtual ~FileSink() = default;
  virtual void write(std::string_view line) = 0;
};

struct Config {
  bool to_stdout = true;
  std::shared_ptr<FileSink> file;  // empty: no file sink
  PageSink page;  // empty: no page sink
};

// Replaces every sink. Safe to call again (tests do).
void configure(const Config& config);
// Drops every sink; records are then discarded. Records already accepted reach the page first.
void shutdown();
// Flushes every sink and waits until the records written so far have been handed to the page.
void flush();

bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);
// The formatted line for a record at the current local time (no line feed).
std::string format_line(Level level, std::string_view target, std::string_view message);

template <class... Args>
void at(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(level)) return;
  write(level, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  at(Level::Error, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  at(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  at(Level::Info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  at(Level::Debug, target, f, std::forward<Args>(args)...);
}

}  // namespace vk::log
