#include "app/services.hpp"

#include "commands/register.hpp"
#include "media/process_manager.hpp"
#include "core/panic.hpp"
#include "platform/folders.hpp"
#include "platform/partial_records.hpp"
#include "platform/opener.hpp"
#include "updater/pending_update.hpp"

namespace vk::app {
namespace {
std::filesystem::path partial_records_dir() {
  auto dir = platform::app_partial_records_dir();
  return dir ? *dir : std::filesystem::path();
}
}  // namespace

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
      table(Injected{std::move(app), std::make_shared<media::ProcessManager>(partial_records_dir()),
                     std::make_shared<updater::PendingUpdate>()},
            runtime) {
  commands::register_all(table);
  // Partial files of exports that an earlier run could not finish (it crashed or was killed) are
  // removed in the background: start-up does not wait for the disk.
  if (auto dir = platform::app_partial_records_dir())
    runtime.spawn([dir = *dir] { core::run_guarded([&] { media::remove_abandoned_partials(dir); }); });
}

}  // namespace vk::app
