#include "updater/pending_update.hpp"

namespace vk::updater {

void PendingUpdate::store(std::optional<Release> release) {
  std::lock_guard lock(mu_);
  release_ = std::move(release);
}

std::optional<Release> PendingUpdate::take() {
  std::lock_guard lock(mu_);
  return std::exchange(release_, std::nullopt);
}

bool PendingUpdate::has_release() const {
  std::lock_guard lock(mu_);
  return release_.has_value();
}

Settings PendingUpdate::settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

void PendingUpdate::configure(Settings settings) {
  std::lock_guard lock(mu_);
  settings_ = std::move(settings);
}

}  // namespace vk::updater
