#include "updater/pending_update.hpp"

#include "platform/folders.hpp"

namespace vk::updater {

// Start-up makes this state before any command runs, so nothing can have been installed yet.
PendingUpdate::PendingUpdate() { (void)platform::current_exe(); }

void PendingUpdate::store(std::optional<Release> release) {
  std::lock_guard lock(mu_);
  release_ = std::move(release);
}

std::optional<Release> PendingUpdate::take() {
  std::lock_guard lock(mu_);
  return std::exchange(release_, std::nullopt);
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
