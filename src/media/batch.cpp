/*
 * Runs a batch of export jobs on parallel threads and gathers results by job position. run_batch
 * fills a queue of (position, request) pairs and one empty slot per job, then starts the workers;
 * each worker pops a job under queue_mu, runs the export function, and stores the item in that
 * job's slot under slots_mu. Once a cancel is requested, a worker moves every job still queued
 * into a cancelled result and returns. After all threads are joined, any slot still empty becomes
 * a placeholder, so the result holds one item per job in job order.
 */
#include "media/batch.hpp"

#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/panic.hpp"
#include "media/export_run.hpp"

namespace vk::media {
namespace {
constexpr std::string_view kTarget = "vola_kesti_lib::commands::process";

// Lives in run_batch's frame; every thread that touches it is joined before run_batch returns or
// rethrows. The queue and the slots each have their own mutex.
struct Shared {
  std::shared_ptr<const core::AppHandle> app;
  std::shared_ptr<ProcessManager> manager;
  ExportFn export_fn;
  std::mutex queue_mu;
  std::deque<std::pair<std::size_t, ProcessRequest>> queue;
  std::mutex slots_mu;
  // One entry per job position, empty until a worker stores that job's outcome.
  std::vector<std::optional<BatchItemResult>> slots;
};

BatchItemResult failed_item(std::string input, core::JobError error) {
  return BatchItemResult{std::move(input), std::nullopt, core::to_command_error(std::move(error))};
}

// The cancel flag is checked before each pop, so a job that was already popped still has its
// export run to the end.
void batch_worker(Shared& s, std::size_t worker) {
  for (;;) {
    if (s.manager->cancel_requested.load()) {
      // Queue before slots, always: no path takes them the other way round.
      std::lock_guard queue_lock(s.queue_mu);
      while (!s.queue.empty()) {
        auto [position, job] = std::move(s.queue.front());
        s.queue.pop_front();
        std::lock_guard slots_lock(s.slots_mu);
        s.slots[position] = failed_item(std::move(job.inputPath), core::JobError::cancelled());
      }
      return;
    }
    // The job is moved out and the queue lock released before the export runs, so other workers
    // keep taking jobs meanwhile.
    std::optional<std::pair<std::size_t, ProcessRequest>> next;
    {
      std::lock_guard lock(s.queue_mu);
      if (s.queue.empty()) return;
      next = std::move(s.queue.front());
      s.queue.pop_front();
    }
    auto& [position, job] = *next;
    log::info(kTarget, "batch worker={} starting job_index={} input={}", worker,
              job.jobIndex ? "Some(" + std::to_string(*job.jobIndex) + ")" : std::string("None"), job.inputPath);
    // The path is copied first because the request is moved into export_fn, yet the result item
    // still needs it.
    std::string input = job.inputPath;
    auto outcome = s.export_fn(s.app, s.manager, std::move(job));
    BatchItemResult item = outcome ? BatchItemResult{std::move(input), std::move(outcome).value(), std::nullopt}
                                   : failed_item(std::move(input), std::move(outcome).error());
    std::lock_guard lock(s.slots_mu);
    s.slots[position] = std::move(item);
  }
}
}  // namespace

core::json::Json to_json(const BatchItemResult& item) {
  core::json::Json j = core::json::Json::object();
  j["inputPath"] = item.inputPath;
  j["ok"] = item.ok();
  j["result"] = item.result ? to_json(*item.result) : core::json::Json(nullptr);
  j["error"] = item.error ? core::command_error_json(*item.error) : core::json::Json(nullptr);
  return j;
}

core::json::Json to_json(const BatchResult& result) {
  core::json::Json j = core::json::Json::object();
  core::json::Json items = core::json::Json::array();
  for (const BatchItemResult& item : result.items) items.push_back(to_json(item));
  j["items"] = std::move(items);
  j["concurrency"] = result.concurrency;
  j["hardware"] = hardware_json(result.hardware);
  return j;
}

core::json::Decoded<std::vector<ProcessRequest>> decode_batch_request(const core::json::Value& value) {
  static constexpr core::json::Field kFields[] = {{"jobs"}};
  auto fields = core::json::open_record(value, "BatchProcessRequest", kFields);
  if (!fields) return unexpected(std::move(fields).error());
  return core::json::as_list<ProcessRequest>(*fields->at(0), decode_process_request);
}

BatchItemResult incomplete_item(std::size_t position) {
  return BatchItemResult{"job-" + std::to_string(position), std::nullopt,
                         core::command_error_failed("Export did not complete.")};
}

std::vector<BatchItemResult> run_batch(std::shared_ptr<const core::AppHandle> app,
                                       std::shared_ptr<ProcessManager> manager, std::vector<ProcessRequest> jobs,
                                       std::uint32_t concurrency, ExportFn export_fn) {
  Shared s;
  s.app = std::move(app);
  s.manager = std::move(manager);
  // An empty ExportFn falls back to run_export.
  s.export_fn = export_fn ? std::move(export_fn) : ExportFn(run_export);
  for (std::size_t i = 0; i < jobs.size(); ++i) s.queue.emplace_back(i, std::move(jobs[i]));
  s.slots.resize(jobs.size());

  // A concurrency of 0 still gets one worker; 3 gets 3.
  const std::size_t workers = std::max<std::uint32_t>(concurrency, 1);
  std::vector<std::thread> threads;
  // char rather than bool: std::vector<bool> packs bits, so threads writing their own flags would
  // race on shared words.
  std::vector<char> died(workers, 0);
  std::exception_ptr start_failure;
  for (std::size_t w = 0; w < workers; ++w) {
    try {
      threads.emplace_back([&s, &died, w] {
        // run_guarded answers false when the worker faulted; the flag is read only after that
        // thread is joined.
        if (!core::run_guarded([&] { batch_worker(s, w); })) died[w] = 1;
      });
    } catch (...) {
      start_failure = std::current_exception();
      break;
    }
  }
  for (std::size_t w = 0; w < threads.size(); ++w) {
    threads[w].join();
    if (died[w]) log::error(kTarget, "batch worker panicked: Any {{ .. }}");
  }
  if (start_failure) std::rethrow_exception(start_failure);

  std::vector<BatchItemResult> items;
  items.reserve(s.slots.size());
  // Slots left empty, such as one whose worker faulted mid-export, become incomplete_item
  // placeholders named by their position.
  std::lock_guard lock(s.slots_mu);
  for (std::size_t p = 0; p < s.slots.size(); ++p)
    items.push_back(s.slots[p] ? std::move(*s.slots[p]) : incomplete_item(p));
  return items;
}

}  // namespace vk::media
