#pragma once
// One export: check the request, inspect the input, reserve an output name, run FFmpeg into a
// partial file while watching for cancellation, then move the finished file into place or clean
// up. The user's files are never overwritten and nothing half-written is left behind.
#include <memory>

#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "media/process_manager.hpp"
#include "media/records.hpp"

namespace vk::media {

// The speed range and input checks, in order; Failed without technical text.
Expected<void, core::JobError> validate_request(const ProcessRequest& request);

// Runs one export on the calling thread; returns only once FFmpeg (when started) has ended.
// Threads of one export: the calling thread (a blocking thread of the runtime, or a batch worker)
// checks, reserves, starts FFmpeg, polls it and the cancel flags, and finishes. Beside it, for a
// moment at the start, the tools check and the early FFprobe read run on threads of their own
// (core::start_beside); while FFmpeg runs, one thread reads its progress output and emits progress
// events, another collects its error output; both are joined before the run finishes. A cancel
// comes from another thread (cancel_all): it sets the job's flag and ends FFmpeg's group, and this
// thread notices at its next poll.
core::JobResult<ProcessResult> run_export(std::shared_ptr<const core::AppHandle> app,
                                          std::shared_ptr<ProcessManager> manager, ProcessRequest request);

// The failure of a start of FFmpeg that did not happen: logs it and removes the reservation.
core::JobError ffmpeg_spawn_failed(const std::filesystem::path& partial, const std::filesystem::path& final_path,
                                   const std::string& start_error);

}  // namespace vk::media
