#pragma once
// Sources made for the export tests and what their decoded output shows: FFmpeg command pieces,
// clips whose every frame shows its own number, and a runner of cases on four threads.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "platform/process.hpp"
#include "support.hpp"

namespace vk::process_testing {

// Runs `each` for every case, four at a time: exports spend most of their time waiting on FFmpeg.
template <class Case, class Each>
inline void on_four_threads(const std::vector<Case>& cases, Each each) {
  std::mutex next_mu;
  std::size_t next = 0;
  auto worker = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(next_mu);
        if (next == cases.size()) return;
        i = next++;
      }
      each(cases[i]);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
}

// Makes a test source with FFmpeg (the arguments follow "-v error -y").
inline void make_source(const fs::path& out, std::vector<std::string> args) {
  args.insert(args.begin(), {"-v", "error", "-y"});
  args.push_back(out.string());
  auto made = platform::run_capture(kFfmpeg, args);
  ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
}

// The first sound track of `file` as mono float samples at `rate`, its first sample at time 0 (gaps
// and a late start filled with silence); empty when FFmpeg cannot read it.
inline std::vector<float> sound_of(const fs::path& file, int rate) {
  auto r = platform::run_capture(kFfmpeg, {"-v", "error", "-copyts", "-i", file.string(), "-map", "0:a:0", "-af",
                                           "aresample=async=1:first_pts=0", "-ac", "1", "-ar", std::to_string(rate),
                                           "-f", "f32le", "-"});
  std::vector<float> out;
  if (!r || !r->status.success()) return out;
  out.resize(r->out.size() / sizeof(float));
  std::memcpy(out.data(), r->out.data(), out.size() * sizeof(float));
  return out;
}

inline std::string tone(int rate, const std::string& layout, double secs = 4) {
  return "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" + core::json::plain_number(secs) +
         ",aformat=channel_layouts=" + layout;
}

inline const std::vector<std::string> kH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

inline std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A clip whose every frame shows its own number: eight columns of 8 pixels, each light or dark
// for one bit. `rate` frames per second for `secs`; `variable` makes every other frame last twice as
// long (avg two thirds of `rate`). The tone lasts as long as the picture.
// `rate` as FFmpeg reads it ("24000/1001").
// The filter that paints a 64x16 picture with its frame number, as `numbered_picture` does.
inline const std::string kNumbering =
    "format=yuv420p,geq=lum='if(bitand(floor(N/pow(2,floor(X/8))),1),235,16)':cb=128:cr=128";
inline std::string numbered_picture(const std::string& rate, double secs) {
  return "color=c=black:size=64x16:rate=" + rate + ":duration=" + core::json::plain_number(secs) + "," + kNumbering;
}
inline std::string numbered_picture(int rate, double secs) { return numbered_picture(std::to_string(rate), secs); }

inline void make_numbered(const fs::path& out, int rate, double secs, bool variable) {
  const double frames_secs = variable ? secs * 2 / 3 : secs;
  std::string picture = numbered_picture(rate, frames_secs);
  if (variable) picture += ",setpts='(N+floor(N/2))/(" + std::to_string(rate) + "*TB)'";
  std::vector<std::string> args = {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", tone(48000, "mono", secs)};
  if (variable) args.insert(args.end(), {"-fps_mode", "vfr"});
  const bool webm = out.extension() == ".webm";
  std::vector<std::string> codecs =
      webm ? std::vector<std::string>{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"}
           : concat({kH264, {"-c:a", "aac"}});
  make_source(out, concat({args, codecs}));
}

// Each decoded frame's time and the number it shows. Times count from the first frame, or with
// `absolute` on the file's own time line (where the sound's times are too).
struct Numbered {
  double time;
  int number;
};
inline std::vector<Numbered> numbered_frames(const fs::path& file, bool absolute = false) {
  auto times = platform::run_capture(kFfprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                "frame=best_effort_timestamp_time", "-of", "json", file.string()});
  auto pixels = platform::run_capture(kFfmpeg, {"-v", "error", "-i", file.string(), "-map", "0:v:0", "-fps_mode",
                                                "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  std::vector<Numbered> out;
  if (!times || !times->status.success() || !pixels || !pixels->status.success()) return out;
  const auto report = nlohmann::json::parse(times->out, nullptr, false);
  if (report.is_discarded() || !report.contains("frames")) return out;
  const std::size_t frame_bytes = 64 * 16;
  std::size_t at = 0;
  for (const auto& frame : report["frames"]) {
    if (at + frame_bytes > pixels->out.size() || !frame.contains("best_effort_timestamp_time")) return {};
    int number = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (static_cast<unsigned char>(pixels->out[at + 8 * 64 + 8 * bit + 4]) > 128) number |= 1 << bit;
    out.push_back({std::stod(frame["best_effort_timestamp_time"].get<std::string>()), number});
    at += frame_bytes;
  }
  if (at != pixels->out.size()) out.clear();  // times and pictures disagree: a fixture fault
  const double first = out.empty() ? 0.0 : out.front().time;
  if (!absolute)
    for (Numbered& f : out) f.time -= first;
  return out;
}

}  // namespace vk::process_testing
