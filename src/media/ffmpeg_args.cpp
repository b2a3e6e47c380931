#include "media/ffmpeg_args.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/json.hpp"
#include "core/speed.hpp"
#include "core/text.hpp"

namespace vk::media {
namespace {
// 0.5 minus the double epsilon: a remainder just under 0.5 stays a single factor.
constexpr double kLowestFactor = 0.5 - std::numeric_limits<double>::epsilon();

std::string file_url(const std::filesystem::path& p) { return "file:" + core::text::display(p); }

// Only the accepted containers' readers may read the input, and only from the file itself: a text
// file under a video's name (an ffconcat list, an HLS playlist) would otherwise have FFmpeg encode
// the files or URLs it names. Given before "-i", they bind the input alone: the progress pipe and
// the output file are opened as before.
std::vector<std::string> export_input_options() {
  return {"-format_whitelist", std::string(kContainerDemuxers), "-protocol_whitelist", "file"};
}
}  // namespace

namespace {
// An odd report ("90000/1" of a still picture, "1000/1" of a guessed time base, a few frames spread
// over an hour) is no rate to fill a constant-rate output with.
bool picture_rate(const std::optional<double>& rate) {
  return rate && std::isfinite(*rate) && *rate >= 1.0 && *rate <= kMaxPictureRate;
}
}  // namespace

SourceDetails source_details(const MediaInfo& info) {
  SourceDetails source;
  source.width = info.width;
  source.height = info.height;
  source.frame_rate = info.frameRate;
  source.base_frame_rate = info.baseFrameRate;
  source.video_stream = info.videoStream;
  source.audio_stream = info.audioStream;
  source.duration = info.durationSecs;
  return source;
}

std::optional<double> output_frame_rate(const SourceDetails& source) {
  // A source whose rate varies averages below its fast stretches: written at the average, frames
  // of those stretches would never appear. The base rate is the finest one its frames need.
  const bool base = picture_rate(source.base_frame_rate), average = picture_rate(source.frame_rate);
  if (base && average) return std::max(*source.base_frame_rate, *source.frame_rate);
  if (base) return source.base_frame_rate;
  if (average) return source.frame_rate;
  return std::nullopt;
}

std::optional<double> content_frame_rate(const SourceDetails& source) {
  // The average counts the frames the content holds; the base rate is only the finest grid its
  // times sit on (240 for 30 fps content stored on a 1/240 grid).
  if (picture_rate(source.frame_rate)) return source.frame_rate;
  if (picture_rate(source.base_frame_rate)) return source.base_frame_rate;
  return std::nullopt;
}

std::optional<double> fastest_steady_rate(const SourceDetails& source) {
  std::vector<double> times = source.frame_times;
  std::sort(times.begin(), times.end());
  std::vector<double> steps;
  for (std::size_t k = 1; k < times.size(); ++k)
    if (times[k] > times[k - 1]) steps.push_back(times[k] - times[k - 1]);
  // Two steps in a row within half of each other make a steady stretch: one odd step (a frame stored
  // a millisecond after another) is none, while a rate stored on a coarse grid (17 fps on 60 Hz,
  // 3 and 4 ticks apart) or with a phone's jitter still is.
  double fastest = INFINITY;
  for (std::size_t k = 1; k < steps.size(); ++k) {
    const double a = steps[k - 1], b = steps[k];
    if (std::max(a, b) <= 1.5 * std::min(a, b)) fastest = std::min(fastest, (a + b) / 2);
  }
  if (!std::isfinite(fastest)) return std::nullopt;
  // Its rate over every step near it: times rounded to milliseconds (16 and 17 ms at 60 fps) average
  // out.
  double sum = 0;
  std::size_t count = 0;
  for (double step : steps)
    if (std::abs(step - fastest) <= 0.2 * fastest) {
      sum += step;
      ++count;
    }
  double rate = count / sum;
  // A rate the source reports that close is the exact one (60, not 59.98): the grid then stays on
  // the frames of a long steady stretch.
  std::optional<double> reported;
  for (const std::optional<double>& r : {source.base_frame_rate, source.frame_rate})
    if (picture_rate(r) && std::abs(*r - rate) <= 0.04 * rate && (!reported || std::abs(*r - rate) < std::abs(*reported - rate)))
      reported = r;
  if (reported) rate = *reported;
  return rate;
}

namespace {
// The most frames per second that a sped-up export keeps, from the measured times of the source's
// frames (none without them): its fastest steady rate, at least 20 and at most 240.
std::optional<double> kept_frame_rate(const SourceDetails& source) {
  if (source.frame_times.empty()) return std::nullopt;
  std::optional<double> rate = fastest_steady_rate(source);
  if (!rate) rate = content_frame_rate(source);
  if (!rate) return std::nullopt;
  return std::clamp(*rate, 20.0, kMaxPictureRate);
}

// Sped up, the filter that drops frames that would come faster than the source's own fastest steady
// rate, counted at the new speed: a 4x export of 60 fps plays at 60 fps, not 240, while a clip at 30,
// then 60, then 24 fps keeps every frame of its 30 and 24 fps parts at 2x and every second of its
// 60 fps part. Slots of that rate are laid from the first frame, and of the frames that begin in a
// slot the last is kept: the one whose picture stays on screen. So a frame that lasts a slot or more
// is always kept (a screen recording's still after a burst of changes), and in a steady stretch the
// gaps between kept frames differ by one frame at most. A twentieth of a slot past its edge still
// counts to the slot, for times rounded near the edge. The rate is at least 20 per second, so that
// no frame that stays 50 ms on screen at the new speed is dropped, and at most 240.
//
// FFmpeg's rate filter keeps the last frame of each slot, but shows it at the slot's start and
// repeats it for every slot it lasts: the repeats, copies of one decoded frame, share its position in
// the file and are dropped again (a frame without a known position keeps its repeats rather than
// risk losing frames). At the end it passes the last frame on (by default it would drop it when the
// stream ends within the last frame's slot). The slots are laid from the first frame; the rate filter counts from 0, so
// the output is moved back by the first frame's time, measured with the others.
//
// Without measured times, the old cap stays: the first frame that begins in each slot of the
// content's average rate.
std::string sped_up_selection(double speed, const SourceDetails& source) {
  using core::json::plain_number;
  if (!(speed > 1.0)) return {};
  if (source.frame_times.empty()) {
    const std::optional<double> content_rate = content_frame_rate(source);
    if (!content_rate) return {};
    const std::string r = plain_number(*content_rate);
    return ",select='if(isnan(prev_selected_t),1,gte(floor((t-start_t)*" + r + "+0.05)-floor((prev_selected_t-start_t)*" +
           r + "+0.05),1))'";
  }
  const std::optional<double> cap = kept_frame_rate(source);
  if (!cap) return {};
  const double first = *std::min_element(source.frame_times.begin(), source.frame_times.end()) / speed;
  std::string text = ",setpts=PTS-STARTPTS+" + plain_number(0.95 / *cap) + "/TB,fps=" + plain_number(*cap) +
                     ":round=down:eof_action=pass,select='if(lt(pos,0),1,if(eq(pos,ld(0)),0,1+0*st(0,pos)))',settb=AVTB,setpts=PTS+(" +
                     plain_number(first) + ")/TB";
  // The last frame, shown at its slot's start, could begin at the content's end and outlast the
  // sound by a slot; a frame shown that late lasts less than a slot and may go. Without a length,
  // the content ends where the last frame would end if it lasted as long as the one before it.
  std::optional<double> end;
  if (source.duration && std::isfinite(*source.duration) && *source.duration > 0) {
    end = *source.duration;
  } else if (source.frame_times.size() >= 2) {
    std::vector<double> times = source.frame_times;
    std::sort(times.begin(), times.end());
    end = times.back() + (times.back() - times[times.size() - 2]);
  }
  if (end) text += ",trim=end=" + plain_number(*end / speed);
  return text;
}
}  // namespace

std::vector<double> tempo_factors(double speed) {
  std::vector<double> factors;
  double x = speed;
  while (x > 2.0) {
    factors.push_back(2.0);
    x *= 0.5;
  }
  while (x < kLowestFactor) {
    factors.push_back(0.5);
    x *= 2.0;
  }
  factors.push_back(x);
  return factors;
}

namespace {
constexpr int kStretchRate = 48000;  // the rate the stretcher works at
// Samples of silence the stretcher starts on: more than its fade-in takes at every speed. The length
// moves where the sound meets the stretcher's steps; at this one a slowed voice and short bursts
// measured as clean as without the lead (4096 left a 0.25x voice noisier between its harmonics, 4800
// opened a gap in a 0.3x burst).
constexpr long kLeadIn = 8192;

// Silence before the sound, kLeadIn samples long, beginning at the sound's own first time so that a
// track that starts late keeps its start (a delay filter would count from 0): one sample of the
// sound made silent and padded out, then the sound itself.
std::string stretched_start() {
  const std::string samples = std::to_string(kLeadIn);
  return "asplit[sound][first];[first]atrim=end_sample=1,volume=0,apad=whole_len=" + samples + "[silence];" +
         "[silence][sound]concat=n=2:v=0:a=1";
}

// Cuts what the stretcher made of that silence and moves the rest back to the sound's first time.
// The stretched sound comes early by its steady lead (22 ms per second gained), give or take about
// 10 ms; it is kept from 10 ms before that, so a sound at the very start is cut nowhere, and every
// sound lands from a few milliseconds before its moment to 25 ms after it (a sound late by that
// much goes unnoticed beside its picture, one as early would not).
std::string stretched_start_cut(double speed) {
  const double lead = 0.022 * (1.0 / speed - 1.0), spare = 0.010;
  const std::string cut = std::to_string(std::lround((double(kLeadIn) / kStretchRate / speed - lead - spare) * kStretchRate));
  return "atrim=start_sample=" + cut + ",asetpts=PTS-" + cut + "/SR/TB";
}
}  // namespace

core::JobResult<std::string> audio_filter(double speed, bool preserve_pitch, bool rubberband,
                                          std::optional<double> length) {
  using core::json::plain_number;
  // Resampling to a known rate first makes the rate change independent of the track FFmpeg chose
  // and of its own rate; the last step brings the sped-up samples back to that rate.
  if (!preserve_pitch)
    return "aresample=48000,asetrate=48000*" + plain_number(speed) + ",aresample=48000";
  if (!core::in_speed_range(speed))
    return unexpected(core::JobError::failed("Speed is outside the supported range for pitch preservation."));
  // The tempo filter keeps its first timestamp: without rescaling it first, a track that starts
  // late would keep its old start while the picture moves.
  std::string text = "asetpts=PTS/" + plain_number(speed);
  // Slowed down, the tempo filter puts sounds early, by more the slower it plays (over 0.1 s at
  // 0.25x), and by different amounts from one sound to the next, so no shift can mend it. The
  // rubberband stretcher's finer engine with its short window keeps a voice cleaner than the
  // source's own noise between its harmonics, a steady tone at its level and short sounds whole.
  // FFmpeg names neither engine nor window in its own words for it, but passes the library's option
  // word on whole: the engine's flag rides on the window's value. (A library older than the finer
  // engine ignores the flag and stretches with the short window of its only engine.)
  // Its windows are counted in samples, so the sound is brought to one rate first: the stretcher
  // then puts every sound early by the same steady amount at every source rate, 22 ms for each
  // second that a second of sound gains (66 ms at 0.25x, 22 ms at 0.5x), to within about 10 ms at
  // every speed below 1x. It also fades its own output in, and so swallowed a sound that begins the
  // clip: it is fed silence first (stretched_start), and what it makes of that silence is cut off.
  // The stretcher also holds back the end of the stream: 30 ms of silence after the sound carries
  // all of it out, and the sound is then cut where the source's content ends at the new speed, so it
  // neither stops short of the picture nor outlasts it.
  // At 1x and above the tempo filter stays within 20 ms and follows fast loudness changes
  // faithfully. Builds without the filter keep the tempo chain throughout.
  if (rubberband && speed < 1.0) {
    constexpr long kFinerEngine = 0x20000000, kShortWindow = 0x00100000;
    text = "aresample=" + std::to_string(kStretchRate) + "," + text + "," + stretched_start() +
           ",apad=pad_dur=0.03,rubberband=tempo=" + plain_number(speed) +
           ":window=" + std::to_string(kFinerEngine | kShortWindow) + "," + stretched_start_cut(speed);
    if (length && std::isfinite(*length) && *length > 0) text += ",atrim=end=" + plain_number(*length / speed);
    return text;
  }
  // At 1x nothing is re-timed; the tempo filter would still move the sound 20 ms early.
  if (speed == 1.0) return text;
  for (double f : tempo_factors(speed)) text += ",atempo=" + plain_number(f);
  return text;
}

namespace {
// Stretching, resampling and the lossy coders each add to a sound's peaks: a voice that peaks at
// -1 dBFS came out above full scale, drums at +0.6 dBFS. A limiter at -0.5 dBFS keeps the decoded
// exports of every coder below full scale (-0.4 dBFS at worst) and leaves the rest of the sound
// within 0.15 dB of its level; it gives its look-ahead back, so no sound moves, and its own level
// control is off, so it never raises the sound.
std::string peak_limit() { return "alimiter=limit=0.944:level=0:latency=1"; }

// The sound's coder by container. AVI stores no start time for its sound, so the MP3 coder's
// lead-in (1105 samples) plays as a delay, the longer the lower the rate: 138 ms at 8 kHz. At
// 48 kHz it is 23 ms.
std::vector<std::string> audio_codec_args(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::Webm: return {"-c:a", "libopus", "-b:a", "128k"};
    case ContainerKind::Avi: return {"-c:a", "libmp3lame", "-b:a", "192k", "-ar", "48000"};
    case ContainerKind::Mp4:
    case ContainerKind::Mov:
    case ContainerKind::Mkv: break;
  }
  return {"-c:a", "aac", "-b:a", "192k"};
}
}  // namespace

core::JobResult<std::vector<std::string>> build_ffmpeg_args(const std::filesystem::path& input,
                                                            const std::filesystem::path& partial, double speed,
                                                            bool preserve_pitch, bool has_audio, ContainerKind kind,
                                                            const SourceDetails& source,
                                                            const FfmpegFeatures& features) {
  std::vector<std::string> a = {"-hide_banner", "-y"};
  for (std::string& option : export_input_options()) a.push_back(std::move(option));
  a.insert(a.end(), {"-i", file_url(input), "-progress", "pipe:1", "-nostats"});
  if (source.video_stream) {
    a.insert(a.end(), {"-map", "0:" + std::to_string(*source.video_stream)});
    if (has_audio) a.insert(a.end(), {"-map", source.audio_stream ? "0:" + std::to_string(*source.audio_stream) : "0:a:0?"});
  }
  std::string video_filter = "setpts=PTS/" + core::json::plain_number(speed);
  const bool timed = kind != ContainerKind::Avi;
  // MP4, MOV, Matroska and WebM keep each frame's own time: every frame keeps its new time, so at 1x
  // and slower every source frame appears exactly once, where it was, whatever grid its times sit on
  // and wherever the video starts. (A rate filter lays a grid of its own and, where a frame sits near
  // the edge of a slot, drops one frame and shows the next twice.) Times are counted in microseconds
  // in the filters and written in 1/90000 s: FFmpeg would otherwise round them to whole frames of
  // the source's rate. Sped up, frames are dropped only where they would come faster than the
  // source's own (see `sped_up_selection`).
  // The rate the output's frames come at, which the encoder and the muxer take as each frame's
  // length: the last frame then lasts its own time at the new speed, not one source frame.
  std::string output_rate;
  if (timed) {
    video_filter = "settb=AVTB," + video_filter + sped_up_selection(speed, source);
    if (const std::optional<double> content_rate = content_frame_rate(source)) {
      const std::string r = core::json::plain_number(*content_rate);
      output_rate = speed < 1.0 ? core::json::plain_number(*content_rate * speed) : r;
      // Sped up by measured times, frames come as fast as the content's at the new speed, up to
      // the rate kept: a 1 fps clip at 4x shows each frame a quarter of a second, its last too.
      if (const std::optional<double> kept = kept_frame_rate(source); kept && speed > 1.0)
        output_rate = core::json::plain_number(std::min(*content_rate * speed, *kept));
    }
  }
  // AVI stores no times, only a frame count at one rate. Left to itself, FFmpeg writes the re-timed
  // frames at the source's rate by its own choice of frames, which puts the picture about two frames
  // behind the sound (and, at low rates, makes it outlast the sound). The rate filter picks, for each
  // output frame, the frame shown at that moment, at the source's own rate. AVI's frames sit on the
  // grid of that rate, so none is dropped at 1x.
  const std::optional<double> rate = timed ? std::nullopt : output_frame_rate(source);
  if (rate) {
    // New times are whole ticks of the stream's time base; AVI's is one frame (1/25 s), so at 4x
    // four frames fell on one tick and the rate filter showed the last of them, three frames ahead.
    // Microsecond ticks keep each frame's own moment.
    //
    // The rate filter shows at each output frame the last frame that begins before the output
    // frame's middle: up to half an output frame ahead, which from 2x on is a whole frame of the
    // source or more (and exactly on the middle, time rounding decides). Above 1.5x every frame is
    // first moved later by the excess, so that no output frame runs more than three quarters of a
    // source frame ahead; the first frame still lands on the first output frame.
    if (speed > 1.5) video_filter += "+" + core::json::plain_number((0.5 - 0.75 / speed) / *rate) + "/TB";
    video_filter = "settb=AVTB," + video_filter + ",fps=" + core::json::plain_number(*rate);
  }
  // The 4:2:0 picture that libx264 writes needs even sizes: an odd one loses its last row or column.
  // (VP9 takes odd sizes as they are.)
  const bool odd = (source.width && *source.width % 2 != 0) || (source.height && *source.height % 2 != 0);
  if (odd && kind != ContainerKind::Webm) video_filter += ",crop=trunc(iw/2)*2:trunc(ih/2)*2";
  a.insert(a.end(), {"-filter:v", std::move(video_filter)});
  // Without a usable rate, AVI keeps FFmpeg's own choice of frames.
  if (timed) a.insert(a.end(), {"-fps_mode", "passthrough", "-enc_time_base:v", "1:90000"});
  if (!output_rate.empty()) a.insert(a.end(), {"-r", output_rate});

  if (kind == ContainerKind::Webm) {
    a.insert(a.end(), {"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-row-mt", "1"});
  } else {
    // x264 closes with a kilobyte of statistics, written after FFmpeg's own error report: errors
    // only (level 0), so that the end of the error output is the report.
    a.insert(a.end(),
             {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p", "-x264-params", "log=0"});
    // AVI stores no presentation times: a player shows frames in decoding order at the fixed rate,
    // so B-frames' reordering delay shows every picture late (80 ms at 25 fps). Without B-frames
    // decoding order is display order.
    if (kind == ContainerKind::Avi) a.insert(a.end(), {"-bf", "0"});
  }

  if (!has_audio) {
    a.push_back("-an");
  } else {
    auto filter = audio_filter(speed, preserve_pitch, features.rubberband, source.duration);
    if (!filter) return unexpected(std::move(filter).error());
    a.insert(a.end(), {"-filter:a", std::move(filter).value() + "," + peak_limit()});
    const std::vector<std::string> codec = audio_codec_args(kind);
    a.insert(a.end(), codec.begin(), codec.end());
  }

  // Chapters, subtitles and data tracks are copied with their old times: leave them out.
  a.insert(a.end(), {"-map_chapters", "-1", "-sn", "-dn"});

  if (kind == ContainerKind::Mp4) a.insert(a.end(), {"-movflags", "+faststart"});
  // The MP3 coder's first packet starts before 0 (its priming). Moving every stream later to make up
  // for it would, in AVI's whole-frame counts, leave the first frame's successor a slot late and so
  // every later picture one frame behind; AVI counts the sound by its packets, so it needs no move.
  if (kind == ContainerKind::Avi) a.insert(a.end(), {"-avoid_negative_ts", "disabled"});

  const char* muxer = "mp4";
  switch (kind) {
    case ContainerKind::Mp4: muxer = "mp4"; break;
    case ContainerKind::Mov: muxer = "mov"; break;
    case ContainerKind::Mkv: muxer = "matroska"; break;
    case ContainerKind::Webm: muxer = "webm"; break;
    case ContainerKind::Avi: muxer = "avi"; break;
  }
  a.insert(a.end(), {"-f", muxer, file_url(partial)});
  return a;
}

}  // namespace vk::media
