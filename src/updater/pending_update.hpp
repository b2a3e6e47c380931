#pragma once
// The release accepted by the last update check that got an answer, behind a mutex, shared by the
// check and the installation. It also carries the update settings of this backend: production
// values unless a development host points them elsewhere before the first command.
#include <mutex>
#include <optional>

#include "updater/service.hpp"
#include "updater/settings.hpp"

namespace vk::updater {

class PendingUpdate {
 public:
  // Notes the running executable's path while it still names this program's file.
  PendingUpdate();

  // Replaces the content (a release, or nothing).
  void store(std::optional<Release> release);
  // Takes the content out, leaving nothing.
  std::optional<Release> take();

  Settings settings() const;
  void configure(Settings settings);

 private:
  mutable std::mutex mu_;
  std::optional<Release> release_;
  Settings settings_;
};

}  // namespace vk::updater
