#pragma once
// Shared fixtures of the media tests: a temporary folder removed at the end, small files and
// executable scripts written into it.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace vk::media::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view tag) {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("vk-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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
