#pragma once
// Shared fixtures of the media tests: a temporary folder removed at the end, small files and
// executable scripts written into it, and the log lines written meanwhile.
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "temp_dir.hpp"

namespace vk::media::testing {

using test_support::TempDir;
using test_support::write_file;

// `size` bytes of seeded noise, which no container or codec takes for its own.
inline std::string noise(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::mt19937 rng(seed);
  for (char& ch : bytes) ch = static_cast<char>(rng());
  return bytes;
}

inline void write_script(const std::filesystem::path& p, std::string_view body) {
  write_file(p, "#!/bin/sh\n" + std::string(body) + "\n");
  std::filesystem::permissions(p, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                      std::filesystem::perms::group_exec);
}

// Collects the log lines written while it lives (through the page sink).
class LogCapture {
 public:
  LogCapture() : state_(std::make_shared<State>()) {
    log::Config config;
    config.page = [state = state_](const std::string& line, int) {
      std::lock_guard lock(state->mu);
      state->lines.push_back(line);
    };
    log::configure(config);
  }
  ~LogCapture() { log::configure(log::Config{}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line so far that ends with `message` (the part after "[target] ").
  std::vector<std::string> lines() const {
    log::flush();
    std::lock_guard lock(state_->mu);
    return state_->lines;
  }
  bool has(std::string_view level, std::string_view target, std::string_view message) const {
    const std::string tail = "[" + std::string(level) + "][" + std::string(target) + "] " + std::string(message);
    for (const std::string& l : lines())
      if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) return true;
    return false;
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_;
};

}  // namespace vk::media::testing
