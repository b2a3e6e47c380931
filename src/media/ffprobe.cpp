/*
 * Inspects one video file with FFprobe and builds a MediaInfo record from its JSON report. probe
 * checks the file and the tools, then takes a read started early by start_early_read if that read
 * exited well and parses, or else runs FFprobe itself. The report is decoded through
 * decode_output, decode_stream and decode_format and its container name is checked against the
 * extension. When two or more video streams could be the movie, a second FFprobe run counts their
 * packets, and media_info_from_report then picks the video and audio streams and fills the record.
 * Each FFprobe run here goes through bounded_ffprobe_args.
 */
#include "media/ffprobe.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <system_error>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "media/containers.hpp"
#include "media/tools.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace vk::media {
namespace fs = std::filesystem;
namespace json = core::json;

namespace {
constexpr std::string_view kTarget = "vola_kesti_lib::media::ffprobe";

// ---- report reader ----------------------------------------------------------------------------
template <class T>
bool take(json::Decoded<T> decoded, T& out, json::DecodeError& err) {
  // On failure the error is moved into `err` and false is returned, so a chain of `take` calls
  // joined by || stops at the first bad field and keeps that field's error.
  if (!decoded) {
    err = std::move(decoded).error();
    return false;
  }
  out = std::move(decoded).value();
  return true;
}

// ---- number forms -----------------------------------------------------------------------------
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `size`: an optional "+" and decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_size(std::string_view text) {
  // from_chars takes no sign for an unsigned type, so a "+" is dropped first and "-5" still fails;
  // "12a" fails the end check, and a value past 64 bits fails with result_out_of_range.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Matroska's "DURATION" tag: hours, minutes and seconds with a fraction ("00:00:04.067000000").
std::optional<double> parse_clock(std::string_view text) {
  double total = 0;
  // The first two fields end at a colon and the third takes the rest, each folded in base 60:
  // "01:02:03.5" gives 1, then 62, then 62*60+3.5 = 3723.5; a fourth colon leaves ':' in the last
  // field, which parse_float refuses.
  for (int part = 0; part < 3; ++part) {
    const std::size_t colon = part < 2 ? text.find(':') : text.size();
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view field = text.substr(0, colon);
    // Requiring a leading digit refuses the signs, "inf" and "nan" that parse_float would accept,
    // and an empty field such as the one in "::".
    if (field.empty() || !is_digit(field.front())) return std::nullopt;
    std::optional<double> value = parse_float(field);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    total = total * 60 + *value;
    // On the last field `colon` equals the size, so the min keeps remove_prefix within the view.
    text.remove_prefix(std::min(colon + 1, text.size()));
  }
  return total;
}

// The optional keys beyond the report's own table: read from the object form only, and a value of
// another kind leaves them unknown instead of making the report unreadable.
const json::Value* text_member(const json::Value& v, std::string_view key) {
  const json::Value* x = v.find(key);
  // A missing member or one of any other kind gives null, which callers read as unknown.
  return x && x->type == json::Value::Type::String ? x : nullptr;
}
std::optional<double> seconds_member(const json::Value& v, std::string_view key) {
  const json::Value* x = text_member(v, key);
  if (!x) return std::nullopt;
  // Unreadable text, infinities and NaN all leave the value unknown.
  std::optional<double> secs = parse_float(x->string);
  if (!secs || !std::isfinite(*secs)) return std::nullopt;
  return secs;
}

json::Decoded<FfprobeStream> decode_stream(const json::Value& v) {
  // The positions in this table are the indices into `f` below; reordering one needs the other to
  // change with it.
  static constexpr std::array<json::Field, 6> kFields = {{{"codec_type", true},
                                                         {"codec_name", true},
                                                         {"width", true},
                                                         {"height", true},
                                                         {"r_frame_rate", true},
                                                         {"avg_frame_rate", true}}};
  auto opened = json::open_record(v, "FfprobeStream", kFields);
  if (!opened) return unexpected(std::move(opened).error());
  const auto& f = *opened;
  FfprobeStream s;
  json::DecodeError err;
  // Any of the six fields of a wrong type rejects the whole stream, and with it the whole report.
  if (!take(json::as_opt_string(f[0]), s.codec_type, err) || !take(json::as_opt_string(f[1]), s.codec_name, err) ||
      !take(json::as_opt_u32(f[2]), s.width, err) || !take(json::as_opt_u32(f[3]), s.height, err) ||
      !take(json::as_opt_string(f[4]), s.r_frame_rate, err) || !take(json::as_opt_string(f[5]), s.avg_frame_rate, err))
    return unexpected(std::move(err));
  // The extra keys are read only when the value is an object; any other form that open_record
  // accepted leaves them unset.
  if (v.type == json::Value::Type::Object) {
    // Only non-negative integers up to UINT32_MAX count: index 3 gives 3, while -1, 2.5 or "3"
    // give none.
    auto whole = [](const json::Value* x) -> std::optional<std::uint32_t> {
      if (!x || x->type != json::Value::Type::Integer || x->negative || x->magnitude > UINT32_MAX) return std::nullopt;
      return static_cast<std::uint32_t>(x->magnitude);
    };
    s.index = whole(v.find("index"));
    s.channels = whole(v.find("channels"));
    if (const json::Value* d = v.find("disposition"); d && d->type == json::Value::Type::Object) {
      // A flag is set by any nonzero integer; a missing or non-integer value leaves it false.
      s.default_track = whole(d->find("default")).value_or(0) != 0;
      s.attached_pic = whole(d->find("attached_pic")).value_or(0) != 0;
    }
    if (const json::Value* n = text_member(v, "nb_frames")) s.frame_count = parse_size(n->string);
    // The stream's own non-negative `duration` wins; only when it is missing, unreadable or
    // negative is the Matroska tag used. Example: DURATION "00:00:04.067000000" with start_time
    // "0.5" gives 3.567 s; a negative start counts as 0, and a negative difference leaves the
    // length unknown.
    if (std::optional<double> d = seconds_member(v, "duration"); d && *d >= 0) {
      s.length_secs = d;
    } else if (const json::Value* tags = v.find("tags"); tags && tags->type == json::Value::Type::Object) {
      // The tag holds the stream's end time, counted from 0 like the file's duration.
      const json::Value* end = text_member(*tags, "DURATION");
      std::optional<double> until = end ? parse_clock(end->string) : std::nullopt;
      if (until) {
        const double length = *until - std::max(seconds_member(v, "start_time").value_or(0.0), 0.0);
        if (length >= 0) s.length_secs = length;
      }
    }
  }
  return s;
}

json::Decoded<FfprobeFormat> decode_format(const json::Value& v) {
  static constexpr std::array<json::Field, 3> kFields = {{{"duration", true}, {"size", true}, {"format_name", true}}};
  auto opened = json::open_record(v, "FfprobeFormat", kFields);
  if (!opened) return unexpected(std::move(opened).error());
  const auto& f = *opened;
  FfprobeFormat out;
  json::DecodeError err;
  if (!take(json::as_opt_string(f[0]), out.duration, err) || !take(json::as_opt_string(f[1]), out.size, err) ||
      !take(json::as_opt_string(f[2]), out.format_name, err))
    return unexpected(std::move(err));
  // An unreadable or non-finite start_time leaves it unknown.
  if (v.type == json::Value::Type::Object) out.start_time = seconds_member(v, "start_time");
  return out;
}

json::Decoded<FfprobeOutput> decode_output(const json::Value& v) {
  static constexpr std::array<json::Field, 2> kFields = {{{"streams", true}, {"format", true}}};
  auto opened = json::open_record(v, "FfprobeOutput", kFields);
  if (!opened) return unexpected(std::move(opened).error());
  const auto& f = *opened;
  FfprobeOutput out;
  // A missing or null list leaves no streams and a missing or null format leaves none, but one
  // undecodable stream or format rejects the report.
  if (f[0] && !f[0]->is_null()) {
    auto streams = json::as_list<FfprobeStream>(*f[0], decode_stream);
    if (!streams) return unexpected(std::move(streams).error());
    out.streams = std::move(streams).value();
  }
  if (f[1] && !f[1]->is_null()) {
    auto format = decode_format(*f[1]);
    if (!format) return unexpected(std::move(format).error());
    out.format = std::move(format).value();
  }
  return out;
}

// The last component of the path, or the whole path when it has none.
std::string file_name_of(const std::string& path) {
  std::string_view t = path;
  while (t.size() > 1 && t.back() == '/') t.remove_suffix(1);
  std::size_t slash = t.rfind('/');
  std::string_view name = slash == std::string_view::npos ? t : t.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return core::text::to_utf8_lossy(path);
  return core::text::to_utf8_lossy(name);
}

// Every FFprobe run on a user's file: errors only, and the inspection's bounds on what it may open.
std::vector<std::string> bounded_ffprobe_args(std::vector<std::string> rest) {
  // The input options come before the caller's arguments so that they precede the "file:" input
  // they apply to.
  std::vector<std::string> args = {"-v", "error"};
  for (std::string& option : inspection_input_options()) args.push_back(std::move(option));
  args.insert(args.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return args;
}
}  // namespace

// ---- public -----------------------------------------------------------------------------------
std::vector<double> video_frame_times(const fs::path& path, std::optional<std::uint32_t> stream,
                                      const platform::ChildWatch& watch) {
  // Compact output writes one line per section, such as "packet|pts_time=…|flags=…" and
  // "format|start_time=…".
  auto run = platform::run_capture(
      resolve_sidecar("ffprobe"),
      bounded_ffprobe_args({"-select_streams", stream ? std::to_string(*stream) : "v:0", "-show_entries",
                            "packet=pts_time,flags:format=start_time", "-of", "compact", "file:" + core::text::display(path)}),
      watch);
  // A run that fails to start or exits with an error gives an empty list.
  if (!run || !run->status.success()) return {};
  std::vector<double> times;
  double start = 0;
  std::string_view rest = run->out;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // The key includes its leading '|' so it matches only a whole key name; the value runs to the
    // next '|' or a '\r' from CRLF output.
    auto field = [&line](std::string_view key) -> std::string_view {
      const std::size_t at = line.find(key);
      if (at == std::string_view::npos) return {};
      std::string_view value = line.substr(at + key.size());
      return value.substr(0, value.find_first_of("|\r"));
    };
    if (line.starts_with("format|")) {
      // FFmpeg counts every stream from the file's start.
      if (std::optional<double> s = parse_float(field("|start_time=")); s && std::isfinite(*s)) start = *s;
    } else if (line.starts_with("packet|") && field("|flags=").find('D') == std::string_view::npos) {
      // A packet marked for discarding (before an edit list's start) never becomes a frame.
      if (std::optional<double> t = parse_float(field("|pts_time=")); t && std::isfinite(*t)) times.push_back(*t);
    }
  }
  // The shift comes after the loop, so it holds wherever the format line falls in the output.
  // Example: start 1.4 and packet times 1.4 and 1.44 give 0 and 0.04. Times stay in packet order
  // and are not sorted.
  for (double& t : times) t -= start;
  return times;
}

json::Json to_json(const MediaInfo& m) {
  // An unset optional becomes JSON null so every key is always written; the stream numbers and
  // baseFrameRate are not written at all.
  auto opt = [](const auto& v) { return v ? json::Json(*v) : json::Json(nullptr); };
  json::Json j;
  j["path"] = m.path;
  j["fileName"] = m.fileName;
  j["fileSizeBytes"] = m.fileSizeBytes;
  j["durationSecs"] = opt(m.durationSecs);
  j["width"] = opt(m.width);
  j["height"] = opt(m.height);
  j["frameRate"] = opt(m.frameRate);
  j["hasVideo"] = m.hasVideo;
  j["hasAudio"] = m.hasAudio;
  j["container"] = opt(m.container);
  j["videoCodec"] = opt(m.videoCodec);
  j["audioCodec"] = opt(m.audioCodec);
  j["formatName"] = opt(m.formatName);
  return j;
}

Expected<FfprobeOutput, std::string> read_ffprobe_report(std::string_view text) {
  return json::read<FfprobeOutput>(text, decode_output);
}

bool is_still(const FfprobeStream& s) {
  // A known frame count decides alone: 0 or 1 frames is a still however long it lasts.
  if (s.frame_count) return *s.frame_count <= 1;
  std::optional<double> rate = parse_frame_rate(s.avg_frame_rate);
  if (!rate) rate = parse_frame_rate(s.r_frame_rate);
  // The average rate is tried before r_frame_rate. Example: 0.04 s at 25 fps is 1.0 frame, a
  // still; 0.08 s is 2.0, moving. An unknown length or rate, or one that is not positive, counts
  // as moving.
  if (!s.length_secs || !rate || !std::isfinite(*rate) || *rate <= 0) return false;
  // One frame lasts 1/rate; half a frame more allows for rounding of the stored times.
  return *s.length_secs * *rate < 1.5;
}

namespace {
// Codecs of single pictures: a track of them with no known length is a picture, not a movie. (Motion
// JPEG also holds real movies, which the MP4 and MOV boxes give a length.)
bool picture_codec(const std::optional<std::string>& codec) {
  static constexpr std::string_view kPictures[] = {"png", "mjpeg", "bmp", "gif", "tiff", "webp", "jpeg2000", "jpegls", "apng"};
  // The codec name must match exactly, with case.
  return codec && std::find(std::begin(kPictures), std::end(kPictures), *codec) != std::end(kPictures);
}

// A thumbnail or title picture stored as a track: a still, a track that lasts under a quarter of
// the file, or picture-codec frames of unknown length (Matroska written to a pipe has no lengths).
bool is_picture_track(const FfprobeStream& s, std::optional<double> file_length) {
  // The quarter test needs both lengths, with a positive and finite file length. Example: in a 60
  // s file a 10 s track is under 15 s and is a picture, a 20 s track is not. A track with a length
  // but no usable file length is a picture only if it is a still.
  if (is_still(s)) return true;
  if (s.length_secs && file_length && std::isfinite(*file_length) && *file_length > 0)
    return *s.length_secs < *file_length / 4;
  return !s.length_secs && picture_codec(s.codec_name);
}
}  // namespace

namespace {
// A stream without codec_type "video", including one with no type at all, is never a candidate.
bool is_candidate(const FfprobeStream& s) { return s.codec_type == "video" && !s.attached_pic; }

// By the frames each candidate holds, when every one was counted; none otherwise.
const FfprobeStream* most_frames(const std::vector<FfprobeStream>& streams) {
  std::uint64_t most = 0;
  bool any = false;
  for (const FfprobeStream& s : streams) {
    if (!is_candidate(s)) continue;
    // One uncounted candidate voids the counts, so a partial count never decides.
    if (!s.packet_count) return nullptr;
    most = std::max(most, *s.packet_count);
    any = true;
  }
  if (!any) return nullptr;
  // Alike: within a tenth of the most, as two takes or angles of one recording are; a picture
  // track is far below.
  auto alike = [most](const FfprobeStream& s) { return is_candidate(s) && *s.packet_count * 10 >= most * 9; };
  for (const FfprobeStream& s : streams)
    if (alike(s) && s.default_track) return &s;
  for (const FfprobeStream& s : streams)
    if (alike(s)) return &s;
  return nullptr;
}
}  // namespace

std::size_t video_candidates(const std::vector<FfprobeStream>& streams) {
  return static_cast<std::size_t>(std::count_if(streams.begin(), streams.end(), is_candidate));
}

const FfprobeStream* first_video_stream(const std::vector<FfprobeStream>& streams, std::optional<double> file_length) {
  // Counts win when complete; otherwise the first candidate that is not a picture track, then the
  // first candidate at all, so null comes back only when there is no candidate.
  if (const FfprobeStream* movie = most_frames(streams)) return movie;
  const FfprobeStream* first = nullptr;
  for (const FfprobeStream& s : streams) {
    if (!is_candidate(s)) continue;
    if (!is_picture_track(s, file_length)) return &s;
    if (!first) first = &s;
  }
  return first;
}

const FfprobeStream* first_audio_stream(const std::vector<FfprobeStream>& streams) {
  // Streams are matched by codec_type alone; the first audio stream is returned, or null when
  // there is none.
  for (const FfprobeStream& s : streams)
    if (s.codec_type == "audio") return &s;
  return nullptr;
}

const FfprobeStream* chosen_audio_stream(const std::vector<FfprobeStream>& streams) {
  for (const FfprobeStream& s : streams)
    if (s.codec_type == "audio" && s.default_track) return &s;
  return first_audio_stream(streams);
}

std::uint32_t stream_number(const std::vector<FfprobeStream>& streams, const FfprobeStream& stream) {
  if (stream.index) return *stream.index;
  // Without an index the place in the list is used, so `stream` must be an element of this same
  // vector.
  return static_cast<std::uint32_t>(&stream - streams.data());
}

std::optional<double> parse_float(std::string_view text) {
  std::string_view t = text;
  bool negative = false;
  // The sign is taken off by hand because from_chars refuses a leading '+', and it is applied
  // again at the end, so "-0" gives -0.0 and "-1e400" gives negative infinity.
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  const std::string lower = core::text::ascii_lower(t);
  // Matching is case-insensitive: "INF" and "Infinity" are accepted, as is "nan" with either sign.
  if (lower == "inf" || lower == "infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();

  // digits [. digits] [e [sign] digits], with at least one digit in the mantissa.
  std::size_t i = 0, int_digits = 0, frac_digits = 0, leading_zeros = 0;
  bool seen_nonzero = false;
  while (i < t.size() && is_digit(t[i])) {
    if (t[i] != '0') seen_nonzero = true;
    if (!seen_nonzero) ++leading_zeros;
    ++int_digits, ++i;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++frac_digits, ++i;
  }
  // The grammar checks come before from_chars so that only the report's forms pass: ".5" and "5."
  // are read, while ".", "e5", "1e" and "1.5x" give none.
  if (int_digits + frac_digits == 0) return std::nullopt;
  long long exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp_negative = t[i++] == '-';
    std::size_t exp_start = i;
    while (i < t.size() && is_digit(t[i])) {
      // Exponent digits are still consumed past the cap, but the value stops growing at 100000,
      // far beyond a double's range, so it cannot overflow.
      if (exponent < 100000) exponent = exponent * 10 + (t[i] - '0');
      ++i;
    }
    if (i == exp_start) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != t.size()) return std::nullopt;

  double value = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large overflows to infinity, too small underflows to zero.
    long long magnitude = static_cast<long long>(int_digits - leading_zeros) + exponent;
    // The sign of the magnitude chooses the side: "1e400" gives 1 + 400 > 0, so infinity; "1e-400"
    // gives 1 - 400, so zero; leading zeros of the integer part do not count.
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != t.data() + t.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<double> parse_frame_rate(const std::optional<std::string>& text) {
  // Only the first two slash-separated parts are used, so "30/1/5" is 30. A zero denominator gives
  // none, while a negative result passes through.
  if (!text || text->empty() || *text == "0/0") return std::nullopt;
  std::string_view t = *text;
  std::size_t first = t.find('/');
  std::string_view num = t.substr(0, first);
  std::string_view den = "1";
  if (first != std::string_view::npos) {
    std::string_view rest = t.substr(first + 1);
    den = rest.substr(0, rest.find('/'));
  }
  auto n = parse_float(num);
  auto d = parse_float(den);
  if (!n || !d || *d == 0.0) return std::nullopt;
  return *n / *d;
}

std::optional<double> content_duration(const FfprobeFormat& format) {
  if (!format.duration) return std::nullopt;
  // An unreadable or non-finite duration gives none. Example: duration 10.5 with start 2.0 gives
  // 8.5.
  std::optional<double> d = parse_float(*format.duration);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  // A start beyond the duration means this duration already was a length.
  if (format.start_time && *format.start_time > 0 && *d - *format.start_time > 0) return *d - *format.start_time;
  return d;
}

core::JobError file_info_error(const std::error_code& error) {
  // The system message goes to the log only, and the user sees the fixed text.
  log::error(kTarget, "metadata error: {}", error.message());
  return core::JobError::failed("Could not read file information.");
}

core::JobError ffprobe_json_error(const std::string& reader_error) {
  log::error(kTarget, "ffprobe json parse error: {}", reader_error);
  return core::JobError::failed("Could not parse media information from FFprobe.");
}

Expected<void, core::JobError> check_report_container(const FfprobeOutput& report, const std::string& extension) {
  // A report without a format or format name passes unchecked.
  if (!report.format || !report.format->format_name) return {};
  const std::string& name = *report.format->format_name;
  if (check_format_name(name, extension)) return {};
  log::warn(kTarget, "format_name mismatch ext={} format_name={}", extension, name);
  // A name that check_format_name refuses is always logged, but it fails the inspection only when
  // is_container_mismatch says so.
  if (is_container_mismatch(name, extension)) return unexpected(container_mismatch_error(extension));
  return {};
}

core::JobResult<MediaInfo> media_info_from_report(const std::string& path, const std::string& extension,
                                                  const FfprobeOutput& report, std::uint64_t file_length) {
  // The length passed on is the content's length in seconds, not the file's byte size.
  const FfprobeStream* video =
      first_video_stream(report.streams, report.format ? content_duration(*report.format) : std::nullopt);
  const FfprobeStream* audio = first_audio_stream(report.streams);
  if (!video) return unexpected(core::JobError::failed("This file has no video stream. VolaKesti needs a video track."));

  MediaInfo m;
  m.path = path;
  m.fileName = file_name_of(path);
  m.fileSizeBytes = file_length;
  if (report.format) {
    if (report.format->size) {
      // The report's size replaces the file system's when it parses; otherwise the file system
      // size stays.
      if (auto size = parse_size(*report.format->size)) m.fileSizeBytes = *size;
    }
    m.durationSecs = content_duration(*report.format);
    m.formatName = report.format->format_name;
  }
  m.width = video->width;
  m.height = video->height;
  m.frameRate = parse_frame_rate(video->avg_frame_rate);
  // Without an average, r_frame_rate is only the finest grid the times sit on: past the fastest picture rate it is the
  // time base of a recording whose frames come when they come (1000 in Matroska), no frame rate.
  if (const std::optional<double> base = parse_frame_rate(video->r_frame_rate); !m.frameRate && base && *base <= kMaxPictureRate)
    m.frameRate = base;
  // baseFrameRate keeps r_frame_rate even past the cap.
  m.baseFrameRate = parse_frame_rate(video->r_frame_rate);
  m.hasVideo = true;
  m.hasAudio = audio != nullptr;
  m.container = extension;
  m.videoCodec = video->codec_name;
  // hasAudio and audioCodec come from the first audio stream, while audioStream below comes from
  // chosen_audio_stream.
  m.audioCodec = audio ? audio->codec_name : std::nullopt;
  m.videoStream = stream_number(report.streams, *video);
  if (const FfprobeStream* sound = chosen_audio_stream(report.streams)) m.audioStream = stream_number(report.streams, *sound);
  return m;
}

std::vector<std::string> inspection_input_options() {
  // The "file" protocol alone matches the "file:" prefix every argument list here puts on the
  // path.
  return {"-format_whitelist", std::string(kContainerDemuxers), "-protocol_whitelist", "file"};
}

std::vector<std::string> ffprobe_args(const std::string& path) {
  return bounded_ffprobe_args({"-print_format", "json", "-show_format", "-show_streams", "file:" + path});
}

std::vector<std::string> packet_count_args(const std::string& path) {
  // FFprobe writes nb_read_packets as a string, which read_packet_counts parses.
  return bounded_ffprobe_args({"-count_packets", "-select_streams", "v", "-show_entries", "stream=index,nb_read_packets",
                               "-print_format", "json", "file:" + path});
}

bool read_packet_counts(std::string_view text, std::vector<FfprobeStream>& streams) {
  auto parsed = json::parse(text);
  if (!parsed) return false;
  const json::Value* list = parsed->find("streams");
  if (!list || list->type != json::Value::Type::Array) return false;
  // Counts go into a copy that replaces `streams` only at the end, so any bad item leaves the
  // caller's streams unchanged.
  std::vector<FfprobeStream> counted = streams;
  for (const json::Value& item : list->items) {
    const json::Value* index = item.find("index");
    const json::Value* packets = text_member(item, "nb_read_packets");
    // Each item needs a non-negative integer index and a string count, or the whole text is
    // refused.
    if (!index || index->type != json::Value::Type::Integer || index->negative || !packets) return false;
    const std::optional<std::uint64_t> count = parse_size(packets->string);
    if (!count) return false;
    // Streams are matched by stream_number; a stream without a matching item keeps its
    // packet_count.
    for (FfprobeStream& s : counted)
      if (stream_number(counted, s) == index->magnitude) s.packet_count = count;
  }
  streams = std::move(counted);
  return true;
}

namespace {
// The answer for a file the inspection refuses before any program runs, if it does.
std::optional<core::JobError> file_refusal(const std::string& path) {
  std::error_code ec;
  // status is called with an error code, so a failure is reported through `ec` rather than thrown.
  fs::file_status st = fs::status(path, ec);
  // The checks run in order: a missing path comes first, then a directory or other non-regular
  // file, then an unsupported extension.
  if (platform::holds_nul(path) || ec || !fs::exists(st)) return core::JobError::failed("That file does not exist.");
  if (!fs::is_regular_file(st)) return core::JobError::failed("Please choose a video file.");
  if (!container_from_extension(lowercase_extension(path))) return unsupported_format_error();
  return std::nullopt;
}

Expected<platform::Captured, std::string> run_ffprobe(const std::string& path, const platform::ChildWatch& watch) {
  return platform::run_capture(resolve_sidecar("ffprobe"), ffprobe_args(path), watch);
}

// Counts the frames of each video stream when more than one could be the movie. The report alone
// cannot tell: FFprobe estimates a track's length (a one-block Matroska still gets the file's), so
// FFprobe reads the file through. A count that fails leaves the choice to the report.
void count_video_packets(const std::string& path, std::vector<FfprobeStream>& streams,
                         const platform::ChildWatch& watch) {
  // With fewer than two candidates nothing runs, so the whole-file read is spent only when the
  // choice of the movie needs it.
  if (video_candidates(streams) < 2) return;
  auto run = platform::run_capture(resolve_sidecar("ffprobe"), packet_count_args(path), watch);
  // A failure is only logged; `streams` stays as it was and first_video_stream falls back to the
  // report. The log shows FFprobe's stderr when the run started, else the start error.
  if (!run || !run->status.success() || !read_packet_counts(run->out, streams))
    log::warn(kTarget, "ffprobe packet count failed: {}",
              run ? core::text::to_utf8_lossy(run->err) : run.error());
}
}  // namespace

EarlyRead start_early_read(const std::string& path, platform::ChildWatch watch) {
  return core::start_beside([path, watch = std::move(watch)]() -> std::optional<Expected<platform::Captured, std::string>> {
    // A file the checks refuse yields an empty optional, so no FFprobe run is made for it.
    if (file_refusal(path)) return std::nullopt;
    return run_ffprobe(path, watch);
  });
}

// The early read is handed straight on, and with no early tools status the status is found inside
// probe.
core::JobResult<MediaInfo> probe(const std::string& path) { return probe(path, start_early_read(path)); }

core::JobResult<MediaInfo> probe(const std::string& path, EarlyRead early_read,
                                 std::future<MediaToolsStatus> early_tools, const platform::ChildWatch& watch) {
  // Early work not taken is waited for on every return (the futures' destructors).
  if (auto refused = file_refusal(path)) return unexpected(std::move(*refused));
  const std::string extension = lowercase_extension(path);

  std::optional<MediaToolsStatus> ahead;
  if (early_tools.valid()) ahead = early_tools.get();
  // An early status is used only when FFprobe runs in it; otherwise the status is checked again
  // now, and any failure reported is from that check.
  MediaToolsStatus tools = ahead && ahead->ffprobe.runnable ? std::move(*ahead) : media_tools_status();
  if (!tools.ffprobe.present) {
    return unexpected(core::JobError::failed(
        "Media tools are not installed. For development, place FFprobe in the binaries folder of the source tree as "
        "ffprobe-x86_64-unknown-linux-gnu."));
  }
  if (!tools.ffprobe.runnable) return unexpected(core::JobError::failed(std::string(kToolsFailedToStart)));

  std::optional<Expected<platform::Captured, std::string>> taken;
  if (early_read.valid()) taken = early_read.get();
  // The early read counts only if it started, exited well and parses; anything else runs FFprobe
  // again here. A readable report is thus parsed twice, here and below.
  const bool readable = taken && *taken && (*taken)->status.success() && read_ffprobe_report((*taken)->out);
  auto run = readable ? std::move(*taken) : run_ffprobe(path, watch);
  if (!run) {
    log::error(kTarget, "failed to start ffprobe: {}", run.error());
    return unexpected(core::JobError::failed("Could not start FFprobe on this device."));
  }
  if (!run->status.success()) {
    std::string err = core::text::to_utf8_lossy(run->err);
    log::error(kTarget, "ffprobe failed: {}", err);
    // A missing-library failure gives the tools message, with stderr cut to 800 as the technical
    // detail; any other failure gets a general message.
    if (is_missing_library_error(err))
      return unexpected(core::JobError::failed_with_technical(std::string(kToolsFailedToStart), core::text::truncate_detail(err, 800)));
    return unexpected(
        core::JobError::failed("Could not read this video. The file may be damaged or use an unsupported codec."));
  }

  auto report = read_ffprobe_report(run->out);
  if (!report) return unexpected(ffprobe_json_error(report.error()));

  // The container check comes before the file size and the packet count, so a mismatch fails
  // before the file is read through.
  if (auto checked = check_report_container(*report, extension); !checked) return unexpected(std::move(checked).error());
  std::error_code ec;
  std::uintmax_t length = fs::file_size(path, ec);
  if (ec) return unexpected(file_info_error(ec));
  // Packet counts are written into the report's streams before media_info_from_report chooses
  // among them.
  count_video_packets(path, report->streams, watch);
  return media_info_from_report(path, extension, *report, length);
}

}  // namespace vk::media
