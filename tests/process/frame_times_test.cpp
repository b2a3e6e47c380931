// Which source frames an export keeps, read back frame by frame: sources whose video starts after
// the sound, whose times jitter or sit on a grid finer than their content, whose rate changes, in
// every container, at 1x, slowed and sped up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "clips.hpp"
#include "media/export_run.hpp"
#include "media/test_support.hpp"
#include "support.hpp"

namespace vk::media {
namespace {
namespace fs = std::filesystem;
using namespace process_testing;
using testing::TempDir;

struct FrameSource {
  const char* name;                // the file's name; its extension is the container
  std::string picture;             // a numbered picture with the times of its frames
  std::vector<std::string> times;  // how the source's muxer stores them
  std::size_t frames;
  double secs;
};

void PrintTo(const FrameSource& s, std::ostream* os) { *os << s.name; }

std::vector<std::string> codecs_for(const std::string& ext) {
  if (ext == ".webm") return {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"};
  return concat({kH264, {"-c:a", ext == ".avi" ? "libmp3lame" : "aac"}});
}

// Frames at their own times in a fine time base, as phones store them.
const std::vector<std::string> kFineTimes = {"-fps_mode", "passthrough", "-enc_time_base:v", "1:90000",
                                             "-video_track_timescale", "90000"};
const std::string kScreenTimes = ",settb=1/1000,setpts='floor(1000*(0.1166*N+0.04*sin(1.7*N)+0.04))'";

class FrameTimes : public ::testing::TestWithParam<FrameSource> {};

// At 1x and slower every source frame appears exactly once, at its own time at the new speed (in
// AVI, which stores no times, at least once and in order); sped up, the first frame appears, no
// frame appears twice, and each output frame shows the source frame of its moment within one
// source frame.
TEST_P(FrameTimes, EveryFrameAtOneXAndTheFrameOfItsMomentAtEverySpeed) {
  const FrameSource& s = GetParam();
  TempDir dir("frame-times");
  const fs::path input = dir / s.name;
  make_source(input, concat({{"-f", "lavfi", "-i", s.picture, "-f", "lavfi", "-i", tone(48000, "mono", s.secs)},
                             s.times, codecs_for(input.extension().string())}));
  const std::vector<Numbered> source = numbered_frames(input);
  ASSERT_EQ(source.size(), s.frames) << "the fixture holds every frame it was made with";
  for (std::size_t k = 0; k < source.size(); ++k) ASSERT_EQ(source[k].number, static_cast<int>(k));

  struct Case {
    double speed;
    bool pitch;
  };
  const std::vector<Case> cases = {{0.5, true}, {1, true}, {1, false}, {3, true}, {4, true}};
  auto manager = std::make_shared<ProcessManager>();
  on_four_threads(cases, [&](const Case& c) {
    SCOPED_TRACE(core::json::plain_number(c.speed) + (c.pitch ? "x, pitch kept" : "x, pitch shifted"));
    ProcessRequest request;
    request.inputPath = input.string();
    request.speed = c.speed;
    request.preservePitch = c.pitch;
    request.outputDir = (dir / (c.pitch ? "kept" : "shifted")).string();
    fs::create_directories(*request.outputDir);
    auto r = run_export(std::make_shared<core::RecordingAppHandle>("", ""), manager, request);
    ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
    const std::vector<Numbered> got = numbered_frames(r->outputPath);
    ASSERT_FALSE(got.empty());
    if (c.speed <= 1) {
      std::size_t lost = 0;
      std::vector<int> numbers;
      for (const Numbered& f : got) numbers.push_back(f.number);
      for (std::size_t k = 0; k < source.size(); ++k)
        lost += std::find(numbers.begin(), numbers.end(), static_cast<int>(k)) == numbers.end();
      EXPECT_EQ(lost, 0u) << "of " << source.size() << " source frames";
      if (input.extension() == ".avi") {
        // AVI stores no times: its constant rate shows a slowed frame more than once.
        for (std::size_t k = 1; k < got.size(); ++k) EXPECT_GE(got[k].number, got[k - 1].number) << "frame " << k;
        return;
      }
      ASSERT_EQ(got.size(), source.size()) << "every source frame once, no copies";
      for (std::size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k].number, static_cast<int>(k));
        // Matroska and WebM store milliseconds.
        EXPECT_NEAR(got[k].time, source[k].time / c.speed, 0.0015) << "frame " << k;
      }
      return;
    }
    EXPECT_EQ(got.front().number, 0) << "the first frame appears";
    for (std::size_t k = 0; k < got.size(); ++k) {
      if (k > 0) {
        EXPECT_GT(got[k].number, got[k - 1].number) << "no frame twice, none back";
      }
      // The frame the source shows at this output frame's moment.
      const double moment = got[k].time * c.speed;
      std::size_t due = 0;
      while (due + 1 < source.size() && source[due + 1].time <= moment + 1e-3) ++due;
      EXPECT_LE(std::abs(got[k].number - static_cast<int>(due)), 1)
          << "output frame at " << got[k].time << " s shows source frame " << got[k].number << ", due " << due;
    }
  });
}

// The times of each source as its muxer stores them, and the rates FFprobe reports for them (each
// frame showing its own number).
const FrameSource kFrameSources[] = {
    // FFmpeg's own Matroska: the video starts at 0.021 s, after the AAC coder's priming.
    {"24 fps.mkv", numbered_picture(24, 4), {}, 96, 4},
    {"23.976 fps.mkv", numbered_picture("24000/1001", 4), {}, 96, 4},
    {"120 fps.mkv", numbered_picture(120, 2), {}, 240, 2},
    {"25 fps.mov", numbered_picture(25, 4), {}, 100, 4},
    {"30 fps.webm", numbered_picture(30, 4), {}, 120, 4},
    {"25 fps.avi", numbered_picture(25, 4), {}, 100, 4},
    // A phone's 30 fps: a 1/90000 time base, 1 to 3 ms of jitter.
    {"phone.mp4", numbered_picture(30, 4) + ",settb=1/90000,setpts='(N/30+(1+mod(N,3))*0.001*(1-2*mod(N,2)))/TB'",
     kFineTimes, 120, 4},
    // 30 fps content whose times sit on a 1/240 grid (FFprobe's r_frame_rate 240, average 30).
    {"30 fps on a fine grid.mp4", numbered_picture(30, 4) + ",settb=1/240,setpts='8*N+mod(N,2)'",
     {"-fps_mode", "passthrough", "-r", "240", "-video_track_timescale", "240"}, 120, 4},
    // A 17 fps screen recording on a 60 Hz grid (r_frame_rate and average 60).
    {"17 fps screen.mkv", numbered_picture(17, 4) + ",settb=1/60,setpts='floor(N*60/17)'",
     {"-fps_mode", "passthrough", "-r", "60"}, 68, 4},
    // A screen recording with frames 35 to 200 ms apart in a 1/1000 time base (r_frame_rate 1000,
    // 8.66 fps on average), in MP4 and in Matroska (which gives no average).
    {"screen recording.mp4", numbered_picture(10, 9) + kScreenTimes, {"-fps_mode", "passthrough", "-r", "1000"}, 90, 10.5},
    {"screen recording.mkv", numbered_picture(10, 9) + kScreenTimes, {"-fps_mode", "passthrough", "-r", "1000"}, 90, 10.5},
    // 25 fps with one burst of 24 frames at 120 fps (r_frame_rate 25, average 29.5).
    {"burst.mov",
     numbered_picture(25, 4.96) + ",settb=1/1200,setpts='if(lt(N,50),N*48,if(lt(N,74),2400+(N-50)*10,2640+(N-74)*48))'",
     {"-fps_mode", "passthrough", "-enc_time_base:v", "1:1200"}, 124, 5},
};

INSTANTIATE_TEST_SUITE_P(Sources, FrameTimes, ::testing::ValuesIn(kFrameSources), [](const auto& info) {
  std::string name;
  for (char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

// Sped up, a clip whose rate varies keeps each steady part evenly, never faster than the source's
// fastest steady rate at the new speed, and keeps every frame that stays 50 ms or more on screen,
// whatever the container reports of its rate.
struct Part {
  int first, last;  // frame numbers, both included
  double rate;
};
struct VaryingSource {
  const char* stem;
  std::string picture;
  std::vector<std::string> times;  // how the source's muxer stores them
  std::size_t frames;
  double secs;
  std::vector<Part> parts;  // its steady parts
  double fastest;           // its fastest steady rate
  std::vector<std::string> containers;
};

// 30, then 60, then 24 fps, one second each. Matroska and WebM report 30 fps (r_frame_rate and
// average), MP4 120 and 38.
const VaryingSource kRateSteps = {
    "30-60-24 fps",
    "color=c=black:size=64x16:rate=30:duration=1[a];color=c=black:size=64x16:rate=60:duration=1[b];"
    "color=c=black:size=64x16:rate=24:duration=1[c];[a][b][c]concat=n=3," + kNumbering,
    {"-fps_mode", "passthrough", "-enc_time_base:v", "1:1000"},
    114,
    3,
    {{0, 29, 30}, {30, 89, 60}, {90, 113, 24}},
    60,
    {".mkv", ".webm", ".mp4"}};
// A screen recording: a frame only on a change, in bursts 16 and 17 ms apart whose last state stays
// 120, 800 and 600 ms, in a 1/1000 time base (FFprobe guesses r_frame_rate 59.94 from the bursts;
// MP4's average is 3.9, Matroska gives none).
const VaryingSource kScreen = {
    "screen",
    numbered_picture(10, 9) +
        ",settb=1/1000,setpts='1569*floor(N/6)+if(lt(mod(N,6),4),16*mod(N,6)+eq(mod(N,6),3),if(eq(mod(N,6),4),169,969))'",
    {"-fps_mode", "passthrough", "-r", "1000"},
    90,
    23,
    {},
    1 / 0.016,
    {".mp4", ".mkv"}};

struct SpedUp {
  const VaryingSource* source;
  double speed;
};
void PrintTo(const SpedUp& c, std::ostream* os) { *os << c.source->stem << " at " << c.speed << "x"; }

class SpedUpFrames : public ::testing::TestWithParam<SpedUp> {};

TEST_P(SpedUpFrames, KeepsSteadyPartsEvenlyAndEveryLastingFrame) {
  const VaryingSource& s = *GetParam().source;
  const double speed = GetParam().speed;
  TempDir dir("sped-up");
  auto manager = std::make_shared<ProcessManager>();
  std::vector<std::vector<int>> kept(s.containers.size());
  std::vector<std::size_t> which(s.containers.size());
  for (std::size_t i = 0; i < which.size(); ++i) which[i] = i;
  on_four_threads(which, [&](std::size_t i) {
    const std::string& ext = s.containers[i];
    SCOPED_TRACE(s.stem + ext + " at " + core::json::plain_number(speed) + "x");
    const fs::path input = dir / (s.stem + ext);
    make_source(input, concat({{"-f", "lavfi", "-i", s.picture, "-f", "lavfi", "-i", tone(48000, "mono", s.secs)},
                               s.times, codecs_for(ext)}));
    const std::vector<Numbered> source = numbered_frames(input);
    ASSERT_EQ(source.size(), s.frames) << "the fixture holds every frame it was made with";
    for (std::size_t k = 0; k < source.size(); ++k) ASSERT_EQ(source[k].number, static_cast<int>(k));
    ProcessRequest request;
    request.inputPath = input.string();
    request.speed = speed;
    request.preservePitch = true;
    request.outputDir = (dir / ("out" + ext)).string();
    fs::create_directories(*request.outputDir);
    auto r = run_export(std::make_shared<core::RecordingAppHandle>("", ""), manager, request);
    ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
    const std::vector<Numbered> got = numbered_frames(r->outputPath);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().number, 0) << "the first frame appears";
    // The last picture is left on screen; only one that would last less than a frame of the
    // source's fastest rate may give way to the one before, so that the picture ends with the sound.
    const int last = static_cast<int>(s.frames) - 1;
    const bool brief = (s.secs - source.back().time) / speed < 1 / s.fastest;
    EXPECT_TRUE(got.back().number == last || (brief && got.back().number == last - 1))
        << "the last picture is left on screen, not " << got.back().number;
    std::vector<int>& numbers = kept[i];
    for (std::size_t k = 0; k < got.size(); ++k) {
      numbers.push_back(got[k].number);
      ASSERT_LT(static_cast<std::size_t>(got[k].number), source.size());
      if (k == 0) continue;
      EXPECT_GT(got[k].number, got[k - 1].number) << "no frame twice, none back";
      // Matroska and WebM store milliseconds.
      EXPECT_GE(got[k].time - got[k - 1].time, 1 / s.fastest - 0.0011)
          << "frames " << got[k - 1].number << " and " << got[k].number << " come faster than the source's fastest rate";
    }
    // Each output frame shows the source frame of its moment, within one slot of that rate.
    for (const Numbered& f : got) {
      const double moment = f.time * speed, from = source[f.number].time;
      const double to = f.number + 1u < source.size() ? source[f.number + 1].time : INFINITY;
      EXPECT_TRUE(moment > from - speed / s.fastest - 0.002 && moment < to + 0.002)
          << "output frame at " << f.time << " s shows source frame " << f.number << ", shown from " << from << " s to "
          << to << " s of the source";
    }
    for (std::size_t k = 0; k + 1 < source.size(); ++k)
      if ((source[k + 1].time - source[k].time) / speed >= 0.05 - 1e-6) {
        EXPECT_NE(std::find(numbers.begin(), numbers.end(), static_cast<int>(k)), numbers.end())
            << "frame " << k << " would stay " << (source[k + 1].time - source[k].time) / speed << " s on screen";
      }
    // In each steady part the steps between kept frames are those of the fastest rate: even, and
    // no longer than the part's own rate needs.
    for (const Part& part : s.parts) {
      const double frames_per_slot = part.rate * speed / s.fastest;
      const int shortest = std::max(1, static_cast<int>(std::floor(frames_per_slot + 0.02)));
      const int longest = std::max(1, static_cast<int>(std::ceil(frames_per_slot - 0.02)));
      for (std::size_t k = 1; k < numbers.size(); ++k) {
        if (numbers[k - 1] < part.first || numbers[k] > part.last) continue;
        const int step = numbers[k] - numbers[k - 1];
        EXPECT_TRUE(step >= shortest && step <= longest)
            << "from frame " << numbers[k - 1] << " to " << numbers[k] << " in the " << part.rate << " fps part; "
            << shortest << " to " << longest << " expected";
      }
    }
  });
  for (std::size_t i = 1; i < kept.size(); ++i)
    EXPECT_EQ(kept[i], kept[0]) << s.containers[i] << " keeps other frames than " << s.containers[0];
}

INSTANTIATE_TEST_SUITE_P(Sources, SpedUpFrames,
                         ::testing::Values(SpedUp{&kRateSteps, 2}, SpedUp{&kRateSteps, 3}, SpedUp{&kScreen, 2},
                                           SpedUp{&kScreen, 4}),
                         [](const auto& info) {
                           std::string name = std::string(info.param.source->stem) + "_at_" +
                                              core::json::plain_number(info.param.speed) + "x";
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace vk::media
