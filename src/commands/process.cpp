/*
 * Registers the export commands (one video or a batch), cancellation, and a hardware probe. Both
 * export commands clear the manager's cancel flag, hand the work to a blocking task, and wait for
 * it with join. A join failure becomes a failed command rejection, while an export failure becomes
 * a job rejection. The batch command numbers and validates every job, probes the hardware at a
 * folder hint, and bounds concurrency between one and the job count.
 */
#include "commands/register.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "media/batch.hpp"
#include "media/export_run.hpp"
#include "media/hardware.hpp"
#include "media/process_manager.hpp"

namespace vk::commands {
namespace {
constexpr std::string_view kTarget = "vola_kesti_lib::commands::process";

app::Reply process_video(const app::Injected& in, const app::Args& args) {
  auto request = args.record<media::ProcessRequest>("request", media::decode_process_request);
  if (!request) return unexpected(std::move(request).error());
  log::info(kTarget, "process_video speed={} pitch={} input={}", core::json::plain_number(request->speed),
            request->preservePitch, request->inputPath);
  // Cleared before the task is spawned, so a flag left set by an earlier cancel does not stop this
  // run at its start.
  in.manager->cancel_requested.store(false);
  auto joined = core::TaskRuntime::spawn_blocking(
                    [app = in.app, manager = in.manager, req = std::move(request).value()]() mutable {
                      return media::run_export(app, manager, std::move(req));
                    })
                    .join();
  // joined carries the task's own failure; the export's result is the inner value, which is
  // unwrapped and checked below.
  if (!joined) {
    log::error(kTarget, "process_video join error: {}", joined.error());
    return unexpected(app::Rejection::command(core::command_error_failed("Processing failed unexpectedly.", joined.error())));
  }
  auto outcome = std::move(joined).value();
  if (!outcome) return unexpected(app::Rejection::job(std::move(outcome).error()));
  return app::answer(media::to_json(*outcome));
}

app::Reply process_batch(const app::Injected& in, const app::Args& args) {
  auto decoded = args.record<std::vector<media::ProcessRequest>>("request", media::decode_batch_request);
  if (!decoded) return unexpected(std::move(decoded).error());
  std::vector<media::ProcessRequest> jobs = std::move(decoded).value();
  // An empty batch is refused as a job error before the hardware probe and before the cancel flag
  // is touched.
  if (jobs.empty()) return unexpected(app::Rejection::job(core::JobError::failed("No videos are ready to process.")));

  // Every job is numbered and checked before anything starts.
  const auto total = static_cast<std::uint32_t>(jobs.size());
  // Indexes are one-based: three jobs get 1/3, 2/3 and 3/3. The first invalid job rejects the
  // whole batch, so nothing runs unless every job passes.
  for (std::uint32_t n = 0; n < total; ++n) {
    jobs[n].jobIndex = n + 1;
    jobs[n].jobTotal = total;
    if (auto ok = media::validate_request(jobs[n]); !ok) return unexpected(app::Rejection::job(std::move(ok).error()));
  }

  // The hint starts as the first job's input path and is replaced by the first output folder found
  // in list order; it is the path handed to probe_hardware.
  std::string hint = jobs.front().inputPath;
  for (const media::ProcessRequest& job : jobs) {
    if (job.outputDir) {
      hint = *job.outputDir;
      break;
    }
  }
  media::HardwareProfile profile = media::probe_hardware(hint);
  // The recommended value is raised to at least 1 and then capped by the job count. Recommended 4
  // with 2 jobs gives 2; recommended 0 with 5 jobs gives 1.
  const auto concurrency = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(jobs.size(), std::max<std::uint64_t>(profile.recommended_concurrency, 1)));
  log::info(kTarget, "process_batch jobs={} concurrency={} reason={}", jobs.size(), concurrency, profile.reason);
  in.manager->cancel_requested.store(false);

  auto joined = core::TaskRuntime::spawn_blocking(
                    [app = in.app, manager = in.manager, jobs = std::move(jobs), concurrency]() mutable {
                      return media::run_batch(app, manager, std::move(jobs), concurrency);
                    })
                    .join();
  if (!joined) {
    log::error(kTarget, "process_batch join error: {}", joined.error());
    return unexpected(
        app::Rejection::command(core::command_error_failed("Batch processing failed unexpectedly.", joined.error())));
  }
  // The batch outcome is wrapped as returned by run_batch, together with the concurrency used and
  // the hardware profile.
  return app::answer(media::to_json(media::BatchResult{std::move(joined).value(), concurrency, std::move(profile)}));
}
}  // namespace

void register_process(app::CommandTable& table) {
  table.add("process_video", app::Kind::Task, process_video);
  table.add("process_batch", app::Kind::Task, process_batch);

  table.add("cancel_processing", app::Kind::Sync, [](const app::Injected& in, const app::Args&) -> app::Reply {
    // The boolean from cancel_all is logged and answered as it is.
    bool r = in.manager->cancel_all();
    log::info(kTarget, "cancel_processing requested active_or_flag={}", r);
    return app::answer(r);
  });

  table.add("get_hardware_profile", app::Kind::Sync, [](const app::Injected&, const app::Args& args) -> app::Reply {
    auto hint = args.text_or_null("pathHint");
    if (!hint) return unexpected(std::move(hint).error());
    // A null pathHint probes the current folder ".".
    return app::answer(media::hardware_json(media::probe_hardware(hint->value_or("."))));
  });
}

}  // namespace vk::commands
