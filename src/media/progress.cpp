/*
 * Turns FFmpeg's progress stream and error text into what the user sees. read_progress_output
 * reads the progress pipe in chunks and splits it into lines. parse_progress_line turns each
 * out_time value into a percent, which the reader never lets fall and pairs with an estimate from
 * progress_eta. Each update goes out through emit_progress, built as JSON by progress_json.
 * read_stderr gathers the error text that classify_ffmpeg_failure, ffmpeg_reported_write_error and
 * ffmpeg_error_detail read to pick a message, spot a failed write and keep its last part.
 */
#include "media/progress.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

#include "core/log.hpp"
#include "core/text.hpp"
#include "media/tools.hpp"

namespace vk::media {
namespace {
constexpr std::string_view kTarget = "vola_kesti_lib::media::ffmpeg";
// All three keys have this length, so one fixed-length prefix serves every key comparison below.
constexpr std::size_t kKeyLength = 12;  // "out_time_ms=", "out_time_us=", "progress=end"

template <class T>
core::json::Json or_null(const std::optional<T>& v) {
  return v ? core::json::Json(*v) : core::json::Json(nullptr);
}

// A decimal number with optional sign, fraction and exponent, filling the whole text.
std::optional<double> read_decimal(std::string_view s) {
  // std::from_chars accepts a leading minus but not a plus, so the plus is dropped here; an empty
  // text or a lone "+" gives nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  // Words for infinity or not-a-number say nothing about how far the encoder got.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::uint64_t> progress_eta(double percent, double elapsed) {
  // Below 3 percent, or with no time elapsed, there is no estimate; the negated comparisons also
  // refuse NaN. Example: 25 percent after 30 s gives 30 / 0.25 - 30 = 90 s.
  if (!(percent >= 3.0) || !(elapsed > 0.0)) return std::nullopt;
  double eta = std::ceil(std::max(elapsed / (percent / 100.0) - elapsed, 0.0));
  // A value at or above 2^64 would overflow the cast, so it saturates to the largest uint64.
  if (eta >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(eta);
}

core::json::Json progress_json(const ProcessProgress& p) {
  core::json::Json j = core::json::Json::object();
  j["status"] = p.status;
  j["percent"] = or_null(p.percent);
  j["message"] = or_null(p.message);
  j["etaSecs"] = or_null(p.eta_secs);
  j["jobIndex"] = or_null(p.job_index);
  j["jobTotal"] = or_null(p.job_total);
  j["inputPath"] = or_null(p.input_path);
  return j;
}

ProcessProgress make_progress(const ProgressTag& tag, std::string_view status, std::optional<double> percent,
                              std::string_view message, bool eta_zero) {
  ProcessProgress p;
  p.status = std::string(status);
  p.percent = percent;
  p.message = std::string(message);
  // With eta_zero the estimate is 0 rather than absent, which progress_json writes as null.
  if (eta_zero) p.eta_secs = 0;
  p.job_index = tag.job_index;
  p.job_total = tag.job_total;
  p.input_path = tag.input_path;
  return p;
}

void emit_progress(const core::AppHandle& app, const ProcessProgress& progress) {
  try {
    // An exception from emit is logged at debug level and not passed on to the reader.
    app.emit(kProgressEvent, progress_json(progress));
  } catch (const std::exception& e) {
    log::debug(kTarget, "emit process-progress failed: {}", e.what());
  }
}

std::optional<double> parse_progress_line(std::string_view line, std::optional<double> expected_ms) {
  // Without an expected duration no percent can be derived, whatever the line says.
  if (!expected_ms) return std::nullopt;
  if (line.size() < kKeyLength) return std::nullopt;
  std::string_view key = line.substr(0, kKeyLength);
  if (key != "out_time_ms=" && key != "out_time_us=") return std::nullopt;
  // FFmpeg writes microseconds under both keys.
  std::optional<double> micros = read_decimal(core::text::trim(line.substr(kKeyLength)));
  if (!micros) return std::nullopt;
  // Example: out_time_us=45000000 against 90000 ms expected gives 45000 / 90000 * 100 = 50. The
  // cap of 99 matches what progress=end reports.
  double percent = ((*micros / 1000.0) / *expected_ms) * 100.0;
  if (percent < 0.0) percent = 0.0;
  if (percent > 99.0) percent = 99.0;
  return percent;
}

void read_progress_output(ByteSource out, std::shared_ptr<const core::AppHandle> app, ProgressTag tag,
                          std::optional<double> expected_ms, std::chrono::steady_clock::time_point started) {
  // The run announced 1 percent before this reader started; FFmpeg's first reports can still say
  // 0 (encoder look-ahead), and the bar must never move back.
  double shown = 1.0;
  auto handle_line = [&](std::string_view line) {
    // Dropping a trailing CR lets lines ended by CRLF match the keys.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!core::text::is_utf8(line)) return;
    if (std::optional<double> p = parse_progress_line(line, expected_ms)) {
      shown = std::max(shown, *p);
      std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
      ProcessProgress ev = make_progress(tag, "processing", shown, "Encoding video\u2026", false);
      ev.eta_secs = progress_eta(shown, elapsed.count());
      emit_progress(*app, ev);
    } else if (line.size() >= kKeyLength && line.substr(0, kKeyLength) == "progress=end") {
      emit_progress(*app, make_progress(tag, "processing", 99.0, "Finishing export\u2026", true));
    }
  };

  std::array<char, 8192> buffer{};
  std::string pending;
  for (;;) {
    // A read that returns zero or less ends the loop; an error is treated like the end of the
    // stream.
    std::ptrdiff_t n = out(buffer.data(), buffer.size());
    if (n <= 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Whole lines are handled here; text after the last newline stays in pending and is joined
    // with the next read.
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      handle_line(std::string_view(pending).substr(start, nl - start));
    pending.erase(0, start);
  }
  // A final line without a newline is still handled.
  if (!pending.empty()) handle_line(pending);
  out = nullptr;  // closes the pipe
}

std::string read_stderr(ByteSource err) {
  std::string text;
  std::array<char, 8192> buffer{};
  for (;;) {
    std::ptrdiff_t n = err(buffer.data(), buffer.size());
    if (n == 0) break;
    // On a read error the text read so far is discarded; text that is not valid UTF-8 is also
    // answered as empty.
    if (n < 0) return {};
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  err = nullptr;
  if (!core::text::is_utf8(text)) return {};
  return text;
}

std::string classify_ffmpeg_failure(std::string_view stderr_text) {
  // A missing library is checked before the phrase table.
  if (is_missing_library_error(stderr_text)) return std::string(kToolsFailedToStart);
  struct Row {
    std::initializer_list<std::string_view> phrases;
    std::string_view message;
  };
  static const Row rows[] = {
      {{"unknown encoder", "encoder not found"},
       "This device is missing an encoder needed for this video format. Reinstall VolaKesti media tools or export as "
       "MP4."},
      {{"unable to choose an output format", "error initializing the muxer"},
       "Could not create the output video file. Check the output folder and try again."},
      {{"no space left", "disk quota exceeded"}, "Not enough disk space to save the exported video."},
      {{"permission denied"}, "Permission denied when writing the output file. Choose another folder."},
  };
  const std::string lowered = core::text::ascii_lower(stderr_text);
  // Rows are tried in order, so when the text holds phrases of two rows the earlier row's message
  // wins; matching ignores ASCII case.
  for (const Row& row : rows)
    for (std::string_view phrase : row.phrases)
      if (lowered.find(phrase) != std::string::npos) return std::string(row.message);
  return "Could not process this video. The file may be damaged or use an unsupported codec.";
}

bool ffmpeg_reported_write_error(std::string_view stderr_text, std::initializer_list<std::string_view> echoed) {
  // The user's paths may hold any words (and line breaks): take them out before reading lines.
  std::string text(stderr_text);
  for (std::string_view e : echoed) {
    if (e.empty()) continue;
    // Every occurrence of each echoed text is removed; the search resumes at the same position,
    // since the erase shifts the rest into it.
    for (std::size_t at = text.find(e); at != std::string::npos; at = text.find(e, at)) text.erase(at, e.size());
  }
  std::size_t start = 0;
  // Using <= lets the segment after the last line break, even an empty one, be read.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    // Indented lines are FFmpeg's dump of the input and output (metadata, streams, mapping) and the
    // headers of those dumps quote the file names: both are the user's data, not a report.
    if (line.empty() || line.front() == ' ' || line.front() == '\t' || line.starts_with("Input #") ||
        line.starts_with("Output #"))
      continue;
    // "[mp4 @ 0x55d5c0] " and the like: the reporting component.
    while (line.starts_with('[')) {
      // Each leading "[...] " tag is stripped in turn; a '[' with no "] " after it is left in
      // place.
      std::size_t close = line.find("] ");
      if (close == std::string_view::npos) break;
      line.remove_prefix(close + 2);
    }
    const std::string lowered = core::text::ascii_lower(core::text::trim(line));
    if (lowered.starts_with("error writing trailer") || lowered.starts_with("error closing file") ||
        lowered.ends_with(": no space left on device"))
      return true;
  }
  return false;
}

std::string ffmpeg_error_detail(std::string_view stderr_text) {
  // FFmpeg describes its input first and reports the error last: the end is the part worth keeping.
  constexpr std::size_t kLimit = 800;
  const std::string t = core::text::trim(stderr_text);
  if (t.size() <= kLimit) return t;
  // Moving the cut past continuation bytes keeps it from starting inside a UTF-8 character, so the
  // tail may be a few bytes under the limit before the ellipsis is added.
  std::size_t start = t.size() - kLimit;
  while (start < t.size() && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) ++start;  // continuation byte
  return "\u2026" + t.substr(start);
}

}  // namespace vk::media
