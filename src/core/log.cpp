// Placeholder facility: standard output only. The rotating file and page sinks replace it.
#include "core/log.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace vk::log {
namespace {
std::mutex g_mu;
bool g_stdout = true;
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
}  // namespace

void configure(const Config& config) {
  std::lock_guard lock(g_mu);
  g_stdout = config.to_stdout;
}
void shutdown() {}
bool enabled(Level level) { return static_cast<int>(level) >= static_cast<int>(Level::Info); }

std::string format_line(Level level, std::string_view target, std::string_view message) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, level_name(level), target, message);
}

void write(Level level, std::string_view target, std::string_view message) {
  std::string line = format_line(level, target, message);
  std::lock_guard lock(g_mu);
  if (g_stdout) std::fprintf(stdout, "%s\n", line.c_str());
}
}  // namespace vk::log
