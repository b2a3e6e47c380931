#pragma once
// The backend as the window and the devserver both host it: the application handle, the two
// shared states, the task runtime and the command table with every command registered.
#include <functional>
#include <memory>

#include "app/command_table.hpp"
#include "core/app_handle.hpp"
#include "core/runtime.hpp"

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

struct Backend {
  explicit Backend(std::shared_ptr<core::AppHandle> app, std::size_t workers = 4);
  core::TaskRuntime runtime;
  CommandTable table;
};

}  // namespace vk::app
