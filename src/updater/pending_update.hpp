#pragma once
// The release accepted by the last update check, behind a mutex.
namespace vk::updater {
class PendingUpdate {
 public:
  PendingUpdate() = default;
};
}  // namespace vk::updater
