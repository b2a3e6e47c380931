#include "commands/backend.hpp"

#include "commands/register.hpp"
#include "core/panic.hpp"
#include "media/process_manager.hpp"
#include "platform/partial_records.hpp"
#include "updater/pending_update.hpp"

namespace vk::commands {
namespace {
std::filesystem::path partial_records_dir() {
  auto dir = platform::app_partial_records_dir();
  return dir ? *dir : std::filesystem::path();
}
}  // namespace

Backend::Backend(std::shared_ptr<core::AppHandle> app, std::size_t workers)
    // Export tasks hold their worker until the export ends, and at most kMaxJobs exports run at
    // once: room for that many beyond the base pool keeps other tasks (an update check) moving
    // while the pool stays bounded.
    : runtime(workers, workers + media::ProcessManager::kMaxJobs),
      table(app::Injected{std::move(app), std::make_shared<media::ProcessManager>(partial_records_dir()),
                          std::make_shared<updater::PendingUpdate>()},
            runtime) {
  register_all(table);
  // Partial files of exports that an earlier run could not finish (it crashed or was killed) are
  // removed in the background: start-up does not wait for the disk.
  if (auto dir = platform::app_partial_records_dir())
    runtime.spawn([dir = *dir] { core::run_guarded([&] { media::remove_abandoned_partials(dir); }); });
}

}  // namespace vk::commands
