#include "media/process_manager.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "media/output_names.hpp"
#include "platform/process.hpp"

namespace vk::media {
namespace {
constexpr std::string_view kTarget = "vola_kesti_lib::media::job";
}

core::JobResult<Registration> ProcessManager::register_job(std::uint32_t pid, std::filesystem::path partial_path,
                                                           std::filesystem::path final_path,
                                                           std::function<void()> stop) {
  if (cancel_requested.load()) return unexpected(core::JobError::cancelled());
  std::lock_guard lock(mu_);
  if (jobs_.size() >= kMaxJobs) return unexpected(core::JobError::busy());
  Registration r{next_job_id_.fetch_add(1), std::make_shared<std::atomic<bool>>(false)};
  jobs_.emplace(r.id, Job{std::move(partial_path), std::move(final_path), r.cancel, pid, std::move(stop), {}});
  return r;
}

void ProcessManager::set_outputs(std::uint64_t id, std::filesystem::path partial_path, std::filesystem::path final_path) {
  // Written before FFmpeg starts, outside the lock (it waits for the disk). Without it the export
  // still runs; only a crash would then leave its partial file behind.
  platform::PartialRecord record;
  if (!records_dir_.empty()) {
    auto written = platform::PartialRecord::write(records_dir_, partial_path);
    if (written)
      record = std::move(written).value();
    else
      log::warn(kTarget, "could not record partial {}: {}", core::text::display(partial_path), written.error());
  }
  std::lock_guard lock(mu_);
  if (auto it = jobs_.find(id); it != jobs_.end()) {
    it->second.partial_path = std::move(partial_path);
    it->second.final_path = std::move(final_path);
    it->second.record = std::move(record);
  }
}

bool ProcessManager::attach_child(std::uint64_t id, std::uint32_t pid, std::function<void()> stop) {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second.cancel->load()) return false;
  it->second.pid = pid;
  it->second.stop = std::move(stop);
  return true;
}

void ProcessManager::finish_job(std::uint64_t id, bool remove_partial) {
  std::filesystem::path partial, final_path;
  platform::PartialRecord record;
  {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    partial = it->second.partial_path;
    final_path = it->second.final_path;
    record = std::move(it->second.record);
  }
  // Outside the lock, but before the entry goes: the wait at exit must not end while the partial
  // file is still there.
  if (remove_partial) {
    at_step("removing");
    remove_partial_output(partial, final_path);
  }
  // The partial file is gone or has become the finished video: nothing left to remove at a start.
  record.clear();
  {
    std::lock_guard lock(mu_);
    jobs_.erase(id);
  }
  settled_.notify_all();
}

bool ProcessManager::cancel_all() {
  cancel_requested.store(true);
  std::lock_guard lock(mu_);
  for (auto& [id, job] : jobs_) {
    job.cancel->store(true);
    if (job.pid != 0) {
      if (job.stop) {
        job.stop();
      } else if (job.pid <= static_cast<std::uint32_t>(INT32_MAX)) {
        platform::kill_process_group(static_cast<pid_t>(job.pid));
      }
    }
    log::info(kTarget, "cancel requested job_id={} pid={} partial={}", id, job.pid,
              core::text::display(job.partial_path));
  }
  for (auto& [key, kill] : inspections_) kill();
  return true;
}

platform::ChildWatch ProcessManager::watch_inspection() {
  // Shared by the copies of the two calls; taken when FFprobe starts.
  auto key = std::make_shared<std::uint64_t>(0);
  platform::ChildWatch watch;
  // The run that holds this watch ends within the export run, which holds the manager throughout.
  watch.started = [this, key](std::function<void()> kill) {
    std::lock_guard lock(mu_);
    // Read under the lock: cancel_all sets the flag before it takes the lock to kill.
    if (cancel_requested.load()) return false;
    *key = next_inspection_++;
    inspections_.emplace(*key, std::move(kill));
    return true;
  };
  watch.ended = [this, key] {
    std::lock_guard lock(mu_);
    inspections_.erase(*key);
  };
  return watch;
}

bool ProcessManager::cancel_all_and_wait(std::chrono::milliseconds limit) {
  cancel_all();
  std::unique_lock lock(mu_);
  return settled_.wait_for(lock, limit, [&] { return jobs_.empty(); });
}

void remove_abandoned_partials(const std::filesystem::path& records_dir) {
  auto passed_over = [](const std::filesystem::path& file, std::string_view why) {
    log::warn(kTarget, "partial-export record {} passed over: {}", core::text::display(file), why);
  };
  for (const auto& partial : platform::sweep_partial_records(records_dir, is_partial_name, passed_over))
    log::info(kTarget, "removed partial output {}", core::text::display(partial));
}

}  // namespace vk::media
