#include "app/services.hpp"

#include "commands/register.hpp"
#include "media/process_manager.hpp"
#include "platform/folders.hpp"
#include "platform/opener.hpp"
#include "updater/pending_update.hpp"

namespace vk::app {

void StandardAppHandle::emit(std::string_view event, const core::json::Json& payload) const {
  if (emitter_) emitter_(event, payload);
}
Expected<std::filesystem::path, std::string> StandardAppHandle::config_dir() const { return platform::app_config_dir(); }
Expected<std::filesystem::path, std::string> StandardAppHandle::log_dir() const { return platform::app_log_dir(); }
Expected<void, std::string> StandardAppHandle::open_path(const std::string& path) const { return platform::open_path(path); }

Backend::Backend(std::shared_ptr<core::AppHandle> app, std::size_t workers)
    // Export tasks hold their worker until the export ends, and at most kMaxJobs exports run at
    // once: room for that many beyond the base pool keeps other tasks (an update check) moving
    // while the pool stays bounded.
    : runtime(workers, workers + media::ProcessManager::kMaxJobs),
      table(Injected{std::move(app), std::make_shared<media::ProcessManager>(), std::make_shared<updater::PendingUpdate>()},
            runtime) {
  commands::register_all(table);
}

}  // namespace vk::app
