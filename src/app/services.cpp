/*
 * Hands folder lookups and path opening to the platform layer, and sends events through the
 * emitter the host installed.
 */
#include "app/services.hpp"

#include "platform/folders.hpp"
#include "platform/opener.hpp"

namespace vk::app {

void StandardAppHandle::emit(std::string_view event, const core::json::Json& payload) const {
  // With no emitter installed, the event is dropped and no error is raised.
  if (emitter_) emitter_(event, payload);
}
Expected<std::filesystem::path, std::string> StandardAppHandle::config_dir() const { return platform::app_config_dir(); }
Expected<std::filesystem::path, std::string> StandardAppHandle::log_dir() const { return platform::app_log_dir(); }
Expected<void, std::string> StandardAppHandle::open_path(const std::string& path) const { return platform::open_path(path); }

}  // namespace vk::app
