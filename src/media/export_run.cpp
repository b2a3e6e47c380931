#include "media/export_run.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <thread>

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
  if (request.speed < core::kMinSpeed || request.speed > core::kMaxSpeed)
    return unexpected(JobError::failed(fmt::format("Speed must be between {}x and {}x.",
                                                   core::json::plain_number(core::kMinSpeed),
                                                   core::json::plain_number(core::kMaxSpeed))));
  if (core::text::trim(request.inputPath).empty()) return unexpected(JobError::failed("No input video was provided."));
  return {};
}

JobError ffmpeg_spawn_failed(const fs::path& partial, const fs::path& final_path, const std::string& start_error) {
  log::error(kTarget, "failed to start ffmpeg: {}", start_error);
  remove_partial_output(partial, final_path);
  return JobError::failed_with_technical("Could not start FFmpeg on this device.", start_error);
}

core::JobResult<ProcessResult> run_export(std::shared_ptr<const core::AppHandle> app,
                                          std::shared_ptr<ProcessManager> manager, ProcessRequest request) {
  // 1-3: checks that touch nothing.
  if (auto ok = validate_request(request); !ok) return unexpected(std::move(ok).error());
  if (manager->cancel_requested.load()) return unexpected(JobError::cancelled());
  // The inspection's own tools check and its FFprobe read need nothing from this run's tools
  // check: start them now so that all three run side by side. The inspection takes them only
  // after this check has passed, and only when they passed too.
  auto early_tools = core::start_beside(media_tools_status);
  EarlyRead early_read = start_early_read(request.inputPath);
  MediaToolsStatus tools = media_tools_status();
  if (!tools.ready) {
    if (tools.ffmpeg.present && tools.ffprobe.present)
      return unexpected(JobError::failed("Media tools failed to start on this device. Reinstall VolaKesti."));
    return unexpected(JobError::failed("Media tools are not installed. Add FFmpeg and FFprobe sidecars first."));
  }

  const ProgressTag tag{request.inputPath, request.jobIndex, request.jobTotal};
  bool ended_announced = false;
  auto emit = [&](std::string_view status, std::optional<double> percent, std::string_view message, bool eta_zero) {
    ended_announced = status == "completed" || status == "failed" || status == "cancelled";
    emit_progress(*app, make_progress(tag, status, percent, message, eta_zero));
  };
  emit("starting", 0.0, "Preparing export\u2026", false);
  // Once announced, the page shows the job as running until it hears how it ended: an ending
  // without an event of its own (a file that cannot be read, a refused reservation, a fault)
  // reports a failure. Declared before the readers, so it speaks only after they have ended.
  struct AnnounceEnd {
    const bool& ended;
    std::function<void()> failed;
    ~AnnounceEnd() {
      if (ended) return;
      try {
        failed();
      } catch (...) {
      }
    }
  } announce_end{ended_announced, [&] { emit("failed", std::nullopt, "Export failed.", false); }};

  // 5-8: inspect, container, reservation.
  const fs::path input(request.inputPath);
  auto info = probe(request.inputPath, std::move(early_read), std::move(early_tools));
  if (!info) return unexpected(std::move(info).error());
  auto kind = supported_container(input);
  if (!kind) return unexpected(std::move(kind).error());
  // Registered before anything is reserved or started (the manager may refuse): from here the
  // wait at exit covers the partial file and FFmpeg. Every ending finishes the job exactly once; a
  // fault unwinding the run still drops its entry and its partial file (the child, declared
  // later, is ended first by its own destructor).
  auto registered = manager->register_job(0, {}, {});
  if (!registered) {
    if (registered.error() == JobError::cancelled())
      emit("cancelled", std::nullopt, "Export cancelled. Partial file removed.", false);
    return unexpected(std::move(registered).error());
  }
  const CancelFlag cancel = registered->cancel;
  struct JobEntry {
    ProcessManager& manager;
    std::uint64_t id;
    bool done = false;
    void finish(bool remove_partial) {
      done = true;
      manager.finish_job(id, remove_partial);
    }
    ~JobEntry() {
      if (!done) manager.finish_job(id, true);
    }
  } job{*manager, registered->id};

  std::optional<fs::path> out_dir;
  if (request.outputDir) out_dir = fs::path(*request.outputDir);
  auto reserved = allocate_output_path(input, out_dir, request.speed);
  if (!reserved) {
    job.finish(false);
    return unexpected(std::move(reserved).error());
  }
  const fs::path final_path = std::move(reserved).value();
  const fs::path partial = partial_path_for(final_path);
  manager->set_outputs(job.id, partial, final_path);
  manager->at_step("reserved");

  // 9: never write over the source.
  if (platform::same_file(input, partial) || platform::same_file(input, final_path)) {
    job.finish(true);
    return unexpected(JobError::failed("Refused to overwrite the original video."));
  }

  // 10-13: program and arguments.
  const fs::path ffmpeg = resolve_sidecar("ffmpeg");
  auto args = build_ffmpeg_args(input, partial, request.speed, request.preservePitch, info->hasAudio, *kind,
                                SourceDetails{info->width, info->height});
  if (!args) {
    // The reservation is ours; an argument refusal must not leave it behind.
    job.finish(true);
    return unexpected(std::move(args).error());
  }
  log::info(kTarget, "ffmpeg {}", fmt::join(*args, " "));
  emit("processing", 1.0, "Encoding video\u2026", false);
  // A registered job that is cancelled ends as every cancelled job does, here before anything is
  // started.
  auto cancelled_ending = [&] {
    job.finish(true);
    emit("cancelled", std::nullopt, "Export cancelled. Partial file removed.", false);
    return unexpected(JobError::cancelled());
  };
  if (cancel->load()) return cancelled_ending();

  // 14: start FFmpeg as the leader of its own group, so a cancel ends everything it started. Its
  // standard input is the null device: a process outside the terminal's foreground group that
  // reads the terminal is stopped, and FFmpeg would read key presses as commands.
  platform::SpawnOptions options;
  options.in = platform::Stream::Null;
  options.out = platform::Stream::Pipe;
  options.err = platform::Stream::Pipe;
  options.new_group = true;
  // If this program dies, FFmpeg dies with it instead of finishing a file nobody will keep.
  options.ends_with_program = true;
  auto spawned = platform::Child::spawn(ffmpeg, *args, options);
  if (!spawned) {
    JobError error = ffmpeg_spawn_failed(partial, final_path, spawned.error());
    job.finish(false);  // the reservation is gone already
    return unexpected(std::move(error));
  }
  auto child = std::make_shared<platform::Child>(std::move(spawned).value());
  // The poll below sleeps 80 ms at a time but wakes when FFmpeg ends, so a finished export is
  // noticed at once. Opened before anyone else can reap the child.
  const platform::ExitWatch exit_watch(child->pid());
  manager->at_step("spawned");

  // 15: the job's entry learns its process; a cancel that came first has it ended here.
  std::weak_ptr<platform::Child> weak = child;
  if (!manager->attach_child(job.id, static_cast<std::uint32_t>(child->pid()), [weak] {
        if (auto c = weak.lock()) c->kill_group();
      })) {
    stop_child(*child);
    return cancelled_ending();
  }

  // 16-18: readers.
  std::optional<double> expected_ms;
  if (info->durationSecs) {
    double ms = *info->durationSecs / request.speed * 1000.0;
    expected_ms = std::isnan(ms) ? 1.0 : std::max(ms, 1.0);
  }
  const auto started = std::chrono::steady_clock::now();
  std::string stderr_text;
  std::jthread progress_reader, stderr_reader;
  // On a fault unwinding the run: end FFmpeg first, so the readers see their pipes close and the
  // threads above can be joined. A reaped child is left alone.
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
      stderr_reader = std::jthread([src = source_of(std::move(err)), &stderr_text]() mutable {
        // A reader that dies leaves the text empty, which classifies as the generic failure.
        core::run_guarded([&] { stderr_text = read_stderr(std::move(src)); });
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

  bool cancelled = false, failed = false;
  for (;;) {
    if (cancel->load()) {
      stop_child(*child);
      cancelled = true;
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
      failed = !(*status)->success();
      break;
    }
    exit_watch.sleep(kPollInterval);
  }

  // 20-21: collect.
  join_readers();
  if (!core::text::trim(stderr_text).empty()) log::debug(kTarget, "ffmpeg stderr: {}", stderr_text);
  // A clean exit after a failed write still left a truncated file: that is a failure too.
  if (!failed && !cancelled &&
      ffmpeg_reported_write_error(stderr_text, {core::text::display(input), core::text::display(partial)}))
    failed = true;

  // 22: a cancel at any point before here discards the output.
  if (cancelled || cancel->load() || manager->cancel_requested.load()) {
    job.finish(true);
    emit("cancelled", std::nullopt, "Export cancelled. Partial file removed.", false);
    return unexpected(JobError::cancelled());
  }

  // 23: FFmpeg failed.
  if (failed) {
    log::error(kTarget, "ffmpeg failed: {}", stderr_text);
    job.finish(true);
    std::string technical = ffmpeg_error_detail(stderr_text);
    emit("failed", std::nullopt, "Export failed.", false);
    return unexpected(JobError::failed_with_technical(classify_ffmpeg_failure(stderr_text), std::move(technical)));
  }

  // 24: success path.
  std::error_code ec;
  if (!fs::is_regular_file(partial, ec)) {
    job.finish(true);
    return unexpected(JobError::failed("Processing finished but the output file was not created."));
  }
  std::uintmax_t size = fs::file_size(partial, ec);
  if (ec || size == 0) {
    job.finish(true);
    return unexpected(JobError::failed("Processing produced an empty file. Nothing was saved."));
  }
  if (auto moved = platform::rename_no_replace(partial, final_path); !moved) {
    log::warn(kTarget, "rename failed ({}), trying copy", moved.error());
    // The copy refuses an existing name too: nothing the user owns is replaced.
    fs::copy_file(partial, final_path, fs::copy_options::none, ec);
    if (ec) {
      // A copy that broke off midway (a full disk) leaves a half-written file of ours.
      if (ec != std::errc::file_exists) {
        std::error_code ignored;
        fs::remove(final_path, ignored);
      }
      job.finish(true);
      return unexpected(JobError::failed_with_technical("Could not save the finished video to the output folder.",
                                                        ec.message()));
    }
    fs::remove(partial, ec);
  }
  if (platform::same_file(input, final_path)) {
    job.finish(true);
    return unexpected(JobError::failed("Refused to overwrite the original video."));
  }
  job.finish(false);
  emit("completed", 100.0, "Export complete.", true);

  ProcessResult result;
  result.outputPath = core::text::display(final_path);
  result.speed = request.speed;
  result.preservePitch = request.preservePitch;
  if (info->durationSecs) result.durationSecs = *info->durationSecs / request.speed;
  return result;
}

}  // namespace vk::media
