#include "media/export_run.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/runtime.hpp"
#include "core/speed.hpp"
#include "core/text.hpp"
#include "media/containers.hpp"
#include "media/ffmpeg_args.hpp"
#include "media/ffprobe.hpp"
#include "media/output_names.hpp"
#include "media/progress.hpp"
#include "media/tools.hpp"
#include "platform/exit_watch.hpp"
#include "platform/files.hpp"
#include "platform/export_files.hpp"
#include "platform/process.hpp"

namespace vk::media {
namespace fs = std::filesystem;
using core::JobError;

namespace {
constexpr std::string_view kTarget = "vola_kesti_lib::media::ffmpeg";
constexpr auto kPollInterval = std::chrono::milliseconds(80);

ByteSource source_of(platform::UniqueFd fd) {
  auto owned = std::make_shared<platform::UniqueFd>(std::move(fd));
  return [owned](char* buffer, std::size_t length) { return platform::read_some(owned->get(), buffer, length); };
}

// Ends the run's FFmpeg and its whole group; failures are of no consequence to the run.
void stop_child(platform::Child& child) { child.kill_group(); }
}  // namespace

Expected<void, JobError> validate_request(const ProcessRequest& request) {
  if (!std::isfinite(request.speed)) return unexpected(JobError::failed("Speed must be a valid number."));
  if (!core::in_speed_range(request.speed)) return unexpected(JobError::failed(core::speed_range_message()));
  if (core::text::trim(request.inputPath).empty()) return unexpected(JobError::failed("No input video was provided."));
  return {};
}

JobError ffmpeg_spawn_failed(const fs::path& partial, const fs::path& final_path, const std::string& start_error) {
  log::error(kTarget, "failed to start ffmpeg: {}", start_error);
  remove_partial_output(partial, final_path);
  return JobError::failed_with_technical("Could not start FFmpeg on this device.", start_error);
}

namespace {

// The early work of a request that passed its checks: the inspection's own tools check and its
// FFprobe read, already running beside the run.
struct EarlyWork {
  std::future<MediaToolsStatus> tools;
  EarlyRead read;
};

// What the page hears about one run. Once "starting" has gone out, the page shows the job as
// running until it hears how it ended: an ending without an event of its own (a file that cannot
// be read, a refused reservation, a fault) reports a failure when the announcer goes.
// It borrows the app handle: run_export holds the handle's shared pointer for the whole run and
// the announcer is a local of that call. The progress reader thread takes its own shared pointer.
class Announcer {
 public:
  Announcer(const core::AppHandle& app, ProgressTag tag) : app_(app), tag_(std::move(tag)) {}
  Announcer(const Announcer&) = delete;
  Announcer& operator=(const Announcer&) = delete;
  ~Announcer() {
    if (!started_ || ended_) return;
    try {
      emit("failed", std::nullopt, "Export failed.", false);
    } catch (...) {
    }
  }

  void emit(std::string_view status, std::optional<double> percent, std::string_view message, bool eta_zero) {
    ended_ = status == "completed" || status == "failed" || status == "cancelled";
    emit_progress(app_, make_progress(tag_, status, percent, message, eta_zero));
  }
  // Announces the run; from here on its ending is always heard.
  void start() {
    emit("starting", 0.0, "Preparing export\u2026", false);
    started_ = true;
  }
  void cancelled() { emit("cancelled", std::nullopt, "Export cancelled. Partial file removed.", false); }
  // The run ends as cancelled before it owned a file or a process: there is nothing to report
  // removed, so no event; the command's own answer (or the batch's item) tells the page.
  void cancelled_before_work() { ended_ = true; }

 private:
  const core::AppHandle& app_;
  const ProgressTag tag_;
  bool started_ = false;
  bool ended_ = false;
};

// The run's entry in the manager. Every ending finishes it exactly once; a fault unwinding the
// run still drops it and its partial file.
// It borrows the manager: run_export holds the manager's shared pointer for the whole run, and
// the entry is a local of that call, so the manager outlives it.
class JobEntry {
 public:
  JobEntry(ProcessManager& manager, const Registration& registration)
      : manager_(manager), id_(registration.id), cancel_(registration.cancel) {}
  JobEntry(const JobEntry&) = delete;
  JobEntry& operator=(const JobEntry&) = delete;
  ~JobEntry() {
    if (!done_) manager_.finish_job(id_, true);
  }

  std::uint64_t id() const { return id_; }
  bool cancel_flagged() const { return cancel_->load(); }
  void finish(bool remove_partial) {
    done_ = true;
    manager_.finish_job(id_, remove_partial);
  }

 private:
  ProcessManager& manager_;
  const std::uint64_t id_;
  const CancelFlag cancel_;
  bool done_ = false;
};

// What the reservation leaves for starting FFmpeg and for finishing.
struct Prepared {
  fs::path input;
  MediaInfo info;
  fs::path final_path;
  fs::path partial;
  std::vector<std::string> args;
};

// How FFmpeg ended: its error output, and whether it was cancelled or failed.
struct Watched {
  bool cancelled = false;
  bool failed = false;
  std::string stderr_text;
};

// A registered job that is cancelled ends as every cancelled job does.
JobError end_cancelled(JobEntry& job, Announcer& announcer) {
  job.finish(true);
  announcer.cancelled();
  return JobError::cancelled();
}

// Checks that touch nothing: the request, the program-wide cancel and the tools. The inspection's
// own tools check and its FFprobe read need nothing from this run's tools check: they start first
// so that all three run side by side, and the inspection takes them only after this check has
// passed, and only when they passed too.
core::JobResult<EarlyWork> check_request(const ProcessRequest& request, ProcessManager& manager) {
  if (auto ok = validate_request(request); !ok) return unexpected(std::move(ok).error());
  if (manager.cancel_requested.load()) return unexpected(JobError::cancelled());
  EarlyWork early{core::start_beside(media_tools_status), start_early_read(request.inputPath, manager.watch_inspection())};
  MediaToolsStatus tools = media_tools_status();
  if (!tools.ready) {
    if (tools.ffmpeg.present && tools.ffprobe.present)
      return unexpected(JobError::failed(std::string(kToolsFailedToStart)));
    return unexpected(JobError::failed("Media tools are not installed. Add FFmpeg and FFprobe sidecars first."));
  }
  return early;
}

// Inspects the input, registers the job, reserves the output name and builds FFmpeg's arguments.
// The job is registered before anything is reserved or started (the manager may refuse): from
// then on the wait at exit covers the partial file and FFmpeg. `job` holds the entry from its
// registration on; every refusal after it has finished the entry here.
core::JobResult<Prepared> prepare_and_reserve(const ProcessRequest& request, ProcessManager& manager,
                                              EarlyWork early, Announcer& announcer, std::optional<JobEntry>& job) {
  Prepared run;
  run.input = fs::path(request.inputPath);
  auto info = probe(request.inputPath, std::move(early.read), std::move(early.tools), manager.watch_inspection());
  if (!info) {
    // A cancel kills the inspection's FFprobe, which then reads as a damaged file.
    if (manager.cancel_requested.load()) {
      announcer.cancelled_before_work();
      return unexpected(JobError::cancelled());
    }
    return unexpected(std::move(info).error());
  }
  run.info = std::move(info).value();
  auto kind = supported_container(run.input);
  if (!kind) return unexpected(std::move(kind).error());

  auto registered = manager.register_job(0, {}, {});
  if (!registered) {
    if (registered.error() == JobError::cancelled()) announcer.cancelled_before_work();
    return unexpected(std::move(registered).error());
  }
  job.emplace(manager, *registered);

  std::optional<fs::path> out_dir;
  if (request.outputDir) out_dir = fs::path(*request.outputDir);
  auto reserved = allocate_output_path(run.input, out_dir, request.speed);
  if (!reserved) {
    job->finish(false);
    return unexpected(std::move(reserved).error());
  }
  run.final_path = std::move(reserved).value();
  run.partial = partial_path_for(run.final_path);
  manager.set_outputs(job->id(), run.partial, run.final_path);
  manager.at_step("reserved");

  // Never write over the source.
  if (platform::same_file(run.input, run.partial) || platform::same_file(run.input, run.final_path)) {
    job->finish(true);
    return unexpected(JobError::failed("Refused to overwrite the original video."));
  }

  SourceDetails source = source_details(run.info);
  // Sped up, the frames kept depend on the times of the frames themselves (the rates inspection
  // reports say little of a rate that varies); AVI stores no times.
  if (request.speed > 1.0 && *kind != ContainerKind::Avi) 
    source.frame_times = video_frame_times(run.input, source.video_stream, manager.watch_inspection());
  FfmpegFeatures features;
  if (request.preservePitch && run.info.hasAudio) features.rubberband = ffmpeg_has_filter(resolve_sidecar("ffmpeg"), "rubberband");
  auto args = build_ffmpeg_args(run.input, run.partial, request.speed, request.preservePitch, run.info.hasAudio, *kind,
                                source, features);
  if (!args) {
    // The reservation is ours; an argument refusal must not leave it behind.
    job->finish(true);
    return unexpected(std::move(args).error());
  }
  run.args = std::move(args).value();
  return run;
}

// Starts FFmpeg, reads its output while it runs and waits for it to end or for a cancel. Every
// ending before FFmpeg has ended finishes the job here; once it has ended, the readers are joined
// and the rest is left to `finish`.
core::JobResult<Watched> start_and_watch(const std::shared_ptr<const core::AppHandle>& app, ProcessManager& manager,
                                         const ProcessRequest& request, const ProgressTag& tag, const Prepared& run,
                                         JobEntry& job, Announcer& announcer) {
  log::info(kTarget, "ffmpeg {}", fmt::join(run.args, " "));
  announcer.emit("processing", 1.0, "Encoding video\u2026", false);
  if (job.cancel_flagged()) return unexpected(end_cancelled(job, announcer));

  // FFmpeg leads its own group, so a cancel ends everything it started. Its standard input is the
  // null device: a process outside the terminal's foreground group that reads the terminal is
  // stopped, and FFmpeg would read key presses as commands.
  platform::SpawnOptions options;
  options.in = platform::Stream::Null;
  options.out = platform::Stream::Pipe;
  options.err = platform::Stream::Pipe;
  options.new_group = true;
  // If this program dies, FFmpeg dies with it instead of finishing a file nobody will keep.
  options.ends_with_program = true;
  auto spawned = platform::Child::spawn(resolve_sidecar("ffmpeg"), run.args, options);
  if (!spawned) {
    JobError error = ffmpeg_spawn_failed(run.partial, run.final_path, spawned.error());
    job.finish(false);  // the reservation is gone already
    return unexpected(std::move(error));
  }
  auto child = std::make_shared<platform::Child>(std::move(spawned).value());
  // The poll below sleeps 80 ms at a time but wakes when FFmpeg ends, so a finished export is
  // noticed at once. Opened before anyone else can reap the child.
  const platform::ExitWatch exit_watch(child->pid());
  manager.at_step("spawned");

  // The job's entry learns its process; a cancel that came first has it ended here.
  std::weak_ptr<platform::Child> weak = child;
  if (!manager.attach_child(job.id(), static_cast<std::uint32_t>(child->pid()), [weak] {
        if (auto c = weak.lock()) c->kill_group();
      })) {
    stop_child(*child);
    return unexpected(end_cancelled(job, announcer));
  }

  // The readers: progress events from standard output, the error text from standard error.
  std::optional<double> expected_ms;
  if (run.info.durationSecs) {
    double ms = *run.info.durationSecs / request.speed * 1000.0;
    expected_ms = std::isnan(ms) ? 1.0 : std::max(ms, 1.0);
  }
  const auto started = std::chrono::steady_clock::now();
  Watched watched;
  std::jthread progress_reader, stderr_reader;
  // On a fault unwinding the run: end FFmpeg first, so the readers see their pipes close and the
  // threads above can be joined. A reaped child is left alone.
  // It borrows the child, which the shared pointer above keeps for this whole call.
  struct StopOnExit {
    platform::Child& child;
    ~StopOnExit() { child.kill_group(); }
  } stop_on_exit{*child};
  try {
    if (platform::UniqueFd out = child->take_stdout(); out.valid()) {
      progress_reader = std::jthread([src = source_of(std::move(out)), app, tag, expected_ms, started]() mutable {
        core::run_guarded([&] { read_progress_output(std::move(src), app, tag, expected_ms, started); });
      });
    }
    if (platform::UniqueFd err = child->take_stderr(); err.valid()) {
      // Writes into `watched`, a local of this call: the thread is joined before it returns
      // (below, or by the jthread's own join on every other way out).
      stderr_reader = std::jthread([src = source_of(std::move(err)), &text = watched.stderr_text]() mutable {
        // A reader that dies leaves the text empty, which classifies as the generic failure.
        core::run_guarded([&] { text = read_stderr(std::move(src)); });
      });
    }
  } catch (const std::system_error& e) {
    // No thread to drain a pipe means no orderly run: end FFmpeg and report it.
    stop_child(*child);
    if (progress_reader.joinable()) progress_reader.join();
    job.finish(true);
    return unexpected(JobError::failed_with_technical("Video processing was interrupted.", e.what()));
  }
  auto join_readers = [&] {
    if (stderr_reader.joinable()) stderr_reader.join();
    if (progress_reader.joinable()) progress_reader.join();
  };

  for (;;) {
    if (job.cancel_flagged()) {
      stop_child(*child);
      watched.cancelled = true;
      break;
    }
    auto status = child->try_wait();
    if (!status) {
      log::error(kTarget, "ffmpeg try_wait error: {}", status.error());
      stop_child(*child);
      join_readers();  // the group is gone, so both pipes are closed
      job.finish(true);
      return unexpected(JobError::failed_with_technical("Video processing was interrupted.", status.error()));
    }
    if (*status) {
      watched.failed = !(*status)->success();
      break;
    }
    exit_watch.sleep(kPollInterval);
  }
  join_readers();
  return watched;
}

// Decides how the run ended once FFmpeg has: a cancel at any point before here discards the
// output; a failure of FFmpeg reports its classified error; otherwise the partial file becomes the
// finished video, moved into place without replacing anything.
core::JobResult<ProcessResult> finish(const ProcessRequest& request, ProcessManager& manager, const Prepared& run,
                                      Watched watched, JobEntry& job, Announcer& announcer) {
  const std::string& stderr_text = watched.stderr_text;
  if (!core::text::trim(stderr_text).empty()) log::debug(kTarget, "ffmpeg stderr: {}", stderr_text);
  // A clean exit after a failed write still left a truncated file: that is a failure too.
  if (!watched.failed && !watched.cancelled &&
      ffmpeg_reported_write_error(stderr_text, {core::text::display(run.input), core::text::display(run.partial)}))
    watched.failed = true;

  if (watched.cancelled || job.cancel_flagged() || manager.cancel_requested.load())
    return unexpected(end_cancelled(job, announcer));

  if (watched.failed) {
    log::error(kTarget, "ffmpeg failed: {}", stderr_text);
    job.finish(true);
    std::string technical = ffmpeg_error_detail(stderr_text);
    announcer.emit("failed", std::nullopt, "Export failed.", false);
    return unexpected(JobError::failed_with_technical(classify_ffmpeg_failure(stderr_text), std::move(technical)));
  }

  std::error_code ec;
  if (!fs::is_regular_file(run.partial, ec)) {
    job.finish(true);
    return unexpected(JobError::failed("Processing finished but the output file was not created."));
  }
  std::uintmax_t size = fs::file_size(run.partial, ec);
  if (ec || size == 0) {
    job.finish(true);
    return unexpected(JobError::failed("Processing produced an empty file. Nothing was saved."));
  }
  if (auto moved = platform::rename_no_replace(run.partial, run.final_path); !moved) {
    log::warn(kTarget, "rename failed ({}), trying copy", moved.error());
    // The copy refuses an existing name too: nothing the user owns is replaced.
    fs::copy_file(run.partial, run.final_path, fs::copy_options::none, ec);
    if (ec) {
      // A copy that broke off midway (a full disk) leaves a half-written file of ours.
      if (ec != std::errc::file_exists) {
        std::error_code ignored;
        fs::remove(run.final_path, ignored);
      }
      job.finish(true);
      return unexpected(JobError::failed_with_technical("Could not save the finished video to the output folder.",
                                                        ec.message()));
    }
    fs::remove(run.partial, ec);
  }
  if (platform::same_file(run.input, run.final_path)) {
    job.finish(true);
    return unexpected(JobError::failed("Refused to overwrite the original video."));
  }
  job.finish(false);
  announcer.emit("completed", 100.0, "Export complete.", true);

  ProcessResult result;
  result.outputPath = core::text::display(run.final_path);
  result.speed = request.speed;
  result.preservePitch = request.preservePitch;
  if (run.info.durationSecs) result.durationSecs = *run.info.durationSecs / request.speed;
  return result;
}

}  // namespace

core::JobResult<ProcessResult> run_export(std::shared_ptr<const core::AppHandle> app,
                                          std::shared_ptr<ProcessManager> manager, ProcessRequest request) {
  auto early = check_request(request, *manager);
  if (!early) return unexpected(std::move(early).error());

  const ProgressTag tag{request.inputPath, request.jobIndex, request.jobTotal};
  // Declared in this order so that on every return the job's entry is finished (its partial file
  // removed) before the page hears of the ending.
  Announcer announcer(*app, tag);
  announcer.start();
  std::optional<JobEntry> job;

  auto prepared = prepare_and_reserve(request, *manager, std::move(early).value(), announcer, job);
  if (!prepared) return unexpected(std::move(prepared).error());
  auto watched = start_and_watch(app, *manager, request, tag, *prepared, *job, announcer);
  if (!watched) return unexpected(std::move(watched).error());
  return finish(request, *manager, *prepared, std::move(watched).value(), *job, announcer);
}

}  // namespace vk::media
