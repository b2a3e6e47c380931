/*
 * Test handle that stores the given configuration and log folders and reports an empty one as an
 * error. It keeps every emitted event and every opened path in lists guarded by one mutex, so
 * calls from several threads can record together. The accessors return copies taken under the
 * lock, and opening a path always succeeds.
 */
#pragma once
// A handle for tests: records every event and answers the folders it was given.
#include <mutex>
#include <utility>
#include <vector>

#include "core/app_handle.hpp"

namespace vk::core {

class RecordingAppHandle : public AppHandle {
 public:
  RecordingAppHandle(std::filesystem::path config, std::filesystem::path logs)
      : config_(std::move(config)), logs_(std::move(logs)) {}

  void emit(std::string_view event, const json::Json& payload) const override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(event), payload);
  }
  Expected<std::filesystem::path, std::string> config_dir() const override {
    // An empty path stands for a folder that cannot be found, so tests can exercise that error.
    if (config_.empty()) return unexpected(std::string("no configuration folder"));
    return config_;
  }
  Expected<std::filesystem::path, std::string> log_dir() const override {
    if (logs_.empty()) return unexpected(std::string("no log folder"));
    return logs_;
  }
  Expected<void, std::string> open_path(const std::string& path) const override {
    std::lock_guard lock(mu_);
    opened_.push_back(path);
    return {};
  }

  std::vector<std::pair<std::string, json::Json>> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mu_);
    return opened_;
  }

 private:
  std::filesystem::path config_, logs_;
  // Mutable because emit and open_path are const overrides that still record.
  mutable std::mutex mu_;
  mutable std::vector<std::pair<std::string, json::Json>> events_;
  mutable std::vector<std::string> opened_;
};

}  // namespace vk::core
