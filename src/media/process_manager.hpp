#pragma once
// The shared registry of running exports: at most eight at once, ids counted from 1, and the
// program-wide cancel flag. Cancelling ends each registered export's whole FFmpeg process group.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "platform/partial_records.hpp"
#include "platform/process.hpp"

namespace vk::media {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct Job {
  std::filesystem::path partial_path;
  std::filesystem::path final_path;
  CancelFlag cancel;
  std::uint32_t pid = 0;  // FFmpeg's process (and group) id; 0 is never signalled
  // Kills and reaps the group through the run's own child handle, which knows whether the
  // process was already reaped (a bare pid could by then name someone else's group).
  std::function<void()> stop;
  // On disk while the job owns its partial file, so a start after a crash can remove it.
  platform::PartialRecord record;
};

struct Registration {
  std::uint64_t id = 0;
  CancelFlag cancel;
};

class ProcessManager {
 public:
  static constexpr std::size_t kMaxJobs = 8;

  ProcessManager() = default;
  // Keeps a record of each job's partial file in `records_dir` (see platform/partial_records).
  explicit ProcessManager(std::filesystem::path records_dir) : records_dir_(std::move(records_dir)) {}
  ProcessManager(const ProcessManager&) = delete;
  ProcessManager& operator=(const ProcessManager&) = delete;

  // The program-wide cancel. Set by cancel_all; cleared by the export commands as they start an
  // export or a batch, so a cancel ends what runs now and never a later start. While it is set,
  // register_job refuses, a batch starts no further file, and a run that reaches its end reports
  // a cancel whatever FFmpeg did, so a cancel that falls between a run's steps is not lost. Any
  // thread may read it without the lock: what stops a running FFmpeg is the job's own flag and
  // its stop call, both set by cancel_all under the lock.
  std::atomic<bool> cancel_requested{false};

  // Cancelled while a cancel is requested, Busy when eight jobs are registered.
  core::JobResult<Registration> register_job(std::uint32_t pid, std::filesystem::path partial_path,
                                             std::filesystem::path final_path, std::function<void()> stop = {});
  // An export registers before it reserves its output and starts FFmpeg (pid 0, no paths), so that
  // the wait at exit covers every moment in which it owns a file or a process. These fill the
  // entry in afterwards. `attach_child` answers false when the job was cancelled meanwhile: the
  // caller then ends the child itself.
  void set_outputs(std::uint64_t id, std::filesystem::path partial_path, std::filesystem::path final_path);
  bool attach_child(std::uint64_t id, std::uint32_t pid, std::function<void()> stop);
  // Drops the entry; with `remove_partial`, first removes its partial output (and an empty final
  // file), so the job counts as running until its files are clean. An unknown id does nothing.
  void finish_job(std::uint64_t id, bool remove_partial);
  // Sets the cancel flag and every job's own flag, and kills every job's process group.
  bool cancel_all();

  // For the inspection a run makes before it registers: cancel_all kills its FFprobe as it kills
  // the exports' FFmpeg, and one started after a cancel is killed at once, so a cancel also ends a
  // run that waits on a file FFprobe never finishes reading. Each call watches one FFprobe run.
  platform::ChildWatch watch_inspection();

  // Cancels every export and waits, at most `limit`, until their runs have cleaned up and left
  // the table. Used when the program ends: no FFmpeg may keep writing a partial file that
  // nobody will ever move into place. Answers whether the table emptied in time.
  bool cancel_all_and_wait(std::chrono::milliseconds limit);

  // Called by a run at its named steps ("reserved", "spawned") and by finish_job ("removing")
  // before it acts, where a test may hold it (see process_manager_testing.hpp); nothing in the
  // program.
  void at_step(std::string_view step) const {
    if (step_hook_) step_hook_(step);
  }

 private:
  friend struct ProcessManagerTesting;
  std::function<void(std::string_view step)> step_hook_;
  mutable std::mutex mu_;
  std::condition_variable settled_;  // a job left the table
  std::map<std::uint64_t, Job> jobs_;
  std::map<std::uint64_t, std::function<void()>> inspections_;  // kill calls of running FFprobe reads
  std::uint64_t next_inspection_ = 1;  // under mu_
  std::atomic<std::uint64_t> next_job_id_{1};
  std::filesystem::path records_dir_;  // empty: no records kept
};

// Removes the partial files that exports of an ended program left behind (recorded in
// `records_dir`), logging each; partial files of running programs are left alone.
void remove_abandoned_partials(const std::filesystem::path& records_dir);

}  // namespace vk::media
