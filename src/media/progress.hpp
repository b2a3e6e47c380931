#pragma once
// The text side of one export: the "process-progress" event record, the readers of FFmpeg's two
// output pipes, and the user message / technical text of a failed FFmpeg run.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/json.hpp"

namespace vk::media {

inline constexpr std::string_view kProgressEvent = "process-progress";

struct ProcessProgress {
  std::string status;  // "starting", "processing", "completed", "failed", "cancelled"
  std::optional<double> percent;
  std::optional<std::string> message;
  std::optional<std::uint64_t> eta_secs;
  std::optional<std::uint32_t> job_index;
  std::optional<std::uint32_t> job_total;
  std::optional<std::string> input_path;
  bool operator==(const ProcessProgress&) const = default;
};

// The event payload, keys in record order, absent values as null.
core::json::Json progress_json(const ProcessProgress& progress);

// What every event of one run carries from its request.
struct ProgressTag {
  std::string input_path;
  std::optional<std::uint32_t> job_index;
  std::optional<std::uint32_t> job_total;
};

// `etaSecs` is 0 when `eta_zero` is set, else absent.
ProcessProgress make_progress(const ProgressTag& tag, std::string_view status, std::optional<double> percent,
                              std::string_view message, bool eta_zero);
// Sends the event; a refusal by the host is logged at debug level and dropped.
void emit_progress(const core::AppHandle& app, const ProcessProgress& progress);

// The percent carried by one "-progress" line of FFmpeg, given the expected output length.
std::optional<double> parse_progress_line(std::string_view line, std::optional<double> expected_ms);

// The ETA sent with a progress percent after `elapsed_secs`; none below 3 percent.
std::optional<std::uint64_t> progress_eta(double percent, double elapsed_secs);

// A source of bytes (a pipe end): fills the buffer and answers the count, 0 at the end of the
// stream, a negative value on a read error. The source owns its pipe; dropping it closes the pipe.
using ByteSource = std::function<std::ptrdiff_t(char* buffer, std::size_t length)>;

// Thread body: one "processing" event per usable progress line, then "Finishing export…" at the
// end of FFmpeg's report. The percent shown never drops below 1 (announced before the reader
// starts) nor below the one shown before.
void read_progress_output(ByteSource out, std::shared_ptr<const core::AppHandle> app, ProgressTag tag,
                          std::optional<double> expected_ms, std::chrono::steady_clock::time_point started);

// Thread body: the whole error output; empty when reading fails or the bytes are not UTF-8.
std::string read_stderr(ByteSource err);

// The user message for a failed FFmpeg run, from its error output.
std::string classify_ffmpeg_failure(std::string_view stderr_text);
// Whether FFmpeg reported that writing the output broke off. FFmpeg can exit with status 0 after
// failing to write its trailer (a full disk), leaving a truncated file. Only FFmpeg's own report
// lines count, never its dump of tags and stream details nor the `echoed` texts (the paths it was
// given), which may hold the same words.
bool ffmpeg_reported_write_error(std::string_view stderr_text, std::initializer_list<std::string_view> echoed = {});
// The technical text: the trimmed error output; when longer than 800 bytes, "…" and its last 800
// bytes at most, starting on a character boundary.
std::string ffmpeg_error_detail(std::string_view stderr_text);

}  // namespace vk::media
