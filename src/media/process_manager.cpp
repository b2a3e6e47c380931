#include "media/process_manager.hpp"

#include <thread>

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
  jobs_.emplace(r.id, Job{std::move(partial_path), std::move(final_path), r.cancel, pid, std::move(stop)});
  return r;
}

void ProcessManager::finish_job(std::uint64_t id, bool remove_partial) {
  std::optional<Job> job;
  {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    job = std::move(it->second);
    jobs_.erase(it);
  }
  if (remove_partial) remove_partial_output(job->partial_path, job->final_path);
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
  return true;
}

bool ProcessManager::cancel_all_and_wait(std::chrono::milliseconds limit) {
  cancel_all();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (registered() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::size_t ProcessManager::registered() const {
  std::lock_guard lock(mu_);
  return jobs_.size();
}

std::vector<std::string> taskkill_args(std::uint32_t pid) { return {"/PID", std::to_string(pid), "/T", "/F"}; }

}  // namespace vk::media
