#pragma once
// The shared state of running exports.
namespace vk::media {
class ProcessManager {
 public:
  ProcessManager() = default;
};
}  // namespace vk::media
