#pragma once
// The application handle as the window and the devserver both host it. The backend they host
// with it (the command table with every command registered) is commands/backend.hpp.
#include <functional>
#include <memory>

#include "core/app_handle.hpp"
#include "core/json.hpp"

namespace vk::app {

using Emitter = std::function<void(std::string_view event, const core::json::Json& payload)>;

// The handle of the running program: XDG folders, the platform opener, and events through the
// emitter that the host (window or devserver) installs.
class StandardAppHandle : public core::AppHandle {
 public:
  explicit StandardAppHandle(Emitter emitter) : emitter_(std::move(emitter)) {}
  void emit(std::string_view event, const core::json::Json& payload) const override;
  Expected<std::filesystem::path, std::string> config_dir() const override;
  Expected<std::filesystem::path, std::string> log_dir() const override;
  Expected<void, std::string> open_path(const std::string& path) const override;

 private:
  Emitter emitter_;
};

}  // namespace vk::app
