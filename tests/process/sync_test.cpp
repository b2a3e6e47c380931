// Picture and sound in step, read back from real exports: clips whose every frame shows its own
// number and whose sound is short 1 kHz bursts, exported at every speed and decoded again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "clips.hpp"
#include "core/text.hpp"
#include "media/export_run.hpp"
#include "media/test_support.hpp"
#include "media/tools.hpp"
#include "support.hpp"

namespace vk::media {
namespace {
namespace fs = std::filesystem;
using namespace process_testing;
using testing::TempDir;

constexpr int kSampleRate = 48000;
constexpr double kSpacing = 0.75;  // between the bursts' starts, in the source

ProcessRequest request_for(const fs::path& input, double speed, bool pitch) {
  ProcessRequest r;
  r.inputPath = input.string();
  r.speed = speed;
  r.preservePitch = pitch;
  return r;
}

// 60 ms of a 1 kHz tone every 0.75 s from 0.25 s on, silence between.
std::string bursts(int rate, double secs) {
  return "aevalsrc='if(lt(mod(t+0.5\\,0.75)\\,0.06)\\,0.5*sin(2*PI*1000*t)\\,0)':s=" + std::to_string(rate) +
         ":d=" + core::json::plain_number(secs);
}

// The codecs of each container's own family. AVI and Matroska carry PCM, which has no encoder
// delay: the source itself plays in step.
std::vector<std::string> source_codecs(const std::string& ext) {
  if (ext == ".webm") return {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"};
  if (ext == ".avi") return {"-c:v", "mpeg4", "-q:v", "2", "-c:a", "pcm_s16le"};
  return concat({kH264, {"-c:a", ext == ".mkv" ? "pcm_s16le" : "aac"}});
}

// The first audio track decoded to mono at 48 kHz, sample i at i/48000 s of the file's own time
// line: a track that starts late is led by silence, as a player would play it.
std::vector<float> sound_of(const fs::path& file) { return process_testing::sound_of(file, kSampleRate); }

// One burst as heard: where it starts (its loudness first reaches half its peak), the middle of its
// energy, and its pitch (from the zero crossings while it is loud).
struct Burst {
  double start = 0, centre = 0, frequency = 0, peak = 0;
};

// The burst found between `from` and `to` seconds, loudness read in 1 ms steps.
Burst burst_between(const std::vector<float>& x, double from, double to) {
  const int step = kSampleRate / 1000;
  std::vector<double> loudness;
  const std::size_t first = static_cast<std::size_t>(std::max(0.0, from) * kSampleRate);
  for (std::size_t at = first; at + step <= x.size() && at < to * kSampleRate; at += step) {
    double sum = 0;
    for (int i = 0; i < step; ++i) sum += double(x[at + i]) * x[at + i];
    loudness.push_back(std::sqrt(sum / step));
  }
  Burst b;
  if (loudness.empty()) return b;
  b.peak = *std::max_element(loudness.begin(), loudness.end());
  if (b.peak <= 0) return b;
  std::size_t loud_from = loudness.size(), loud_to = 0;
  double weight = 0, moment = 0;
  for (std::size_t k = 0; k < loudness.size(); ++k) {
    if (loudness[k] >= b.peak / 2) {
      loud_from = std::min(loud_from, k);
      loud_to = k;
    }
    weight += loudness[k] * loudness[k];
    moment += loudness[k] * loudness[k] * (k + 0.5);
  }
  const double origin = double(first) / kSampleRate;
  b.start = origin + loud_from / 1000.0;
  b.centre = origin + moment / weight / 1000.0;
  // Upward zero crossings in the middle half of the loud part (a stretcher blurs the edges), each
  // counted only after the wave has been below zero by more than a lossy coder's noise.
  const double low = -b.peak / 6;
  const std::size_t quarter = (loud_to - loud_from) / 4;
  std::vector<double> crossings;
  bool armed = false;
  for (std::size_t i = first + (loud_from + quarter) * step + 1; i < first + (loud_to + 1 - quarter) * step && i < x.size(); ++i) {
    if (x[i] < low) armed = true;
    if (armed && x[i - 1] < 0 && x[i] >= 0) {
      crossings.push_back((i - 1 + x[i - 1] / (x[i - 1] - x[i])) / kSampleRate);
      armed = false;
    }
  }
  if (crossings.size() > 2) b.frequency = (crossings.size() - 1) / (crossings.back() - crossings.front());
  return b;
}

// The source's bursts, where they are heard.
std::vector<Burst> source_bursts(const fs::path& source, double secs) {
  const std::vector<float> sound = sound_of(source);
  std::vector<Burst> out;
  for (double at = 0.25; at + 0.06 < secs; at += kSpacing) out.push_back(burst_between(sound, at - 0.3, at + 0.36));
  return out;
}

// How late the output's picture runs against the source's, slowed or sped by `speed`: for each
// source frame, how late its first showing comes after the moment it begins (when the picture
// changes), and of those the middle one, so that a picture which runs late after its first frame
// counts as late. (Where each frame falls against the others is the frame tests' concern.)
double picture_lateness(const std::vector<Numbered>& source, const std::vector<Numbered>& got, double speed) {
  std::vector<double> first_showing;
  std::set<int> seen;
  for (const Numbered& f : got)
    if (static_cast<std::size_t>(f.number) < source.size() && seen.insert(f.number).second)
      first_showing.push_back(f.time - source[f.number].time / speed);
  if (first_showing.empty()) return INFINITY;
  std::nth_element(first_showing.begin(), first_showing.begin() + first_showing.size() / 2, first_showing.end());
  return first_showing[first_showing.size() / 2];
}

struct SyncCase {
  std::string ext;
  double speed;
  bool pitch;
};

class PictureAndSound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>("sync");
    for (const char* ext : {".mp4", ".mkv", ".webm", ".avi"}) {
      const int rate = std::string(ext) == ".mp4" ? 44100 : 48000;
      make_source(source(ext), concat({{"-f", "lavfi", "-i", numbered_picture(25, kSecs), "-f", "lavfi", "-i",
                                        bursts(rate, kSecs)},
                                       source_codecs(ext)}));
    }
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static fs::path source(const std::string& ext) { return dir_->path() / ("bursts" + ext); }

  // Exports each case and checks that every burst is heard at the moment of the picture where the
  // source has it, within `tolerance` seconds (pitch kept) or `shifted_tolerance` (pitch shifted),
  // at its own pitch, and that the sound ends with the picture.
  static void expect_in_step(const std::vector<SyncCase>& cases, double tolerance, double shifted_tolerance) {
    auto manager = std::make_shared<ProcessManager>();
    on_four_threads(cases, [&](const SyncCase& c) {
      SCOPED_TRACE(c.ext + " at " + core::json::plain_number(c.speed) + (c.pitch ? "x, pitch kept" : "x, pitch shifted"));
      const fs::path input = source(c.ext);
      const std::vector<Numbered> source_frames = numbered_frames(input, true);
      ASSERT_EQ(source_frames.size(), 100u);
      const std::vector<Burst> heard = source_bursts(input, kSecs);
      ASSERT_EQ(heard.size(), 5u);
      for (const Burst& b : heard) ASSERT_NEAR(b.frequency, 1000, 5) << "the source's own burst";

      auto r = run_export(std::make_shared<core::RecordingAppHandle>("", ""), manager, request_for(input, c.speed, c.pitch));
      ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
      const std::vector<Numbered> frames = numbered_frames(r->outputPath, true);
      ASSERT_GT(frames.size(), 1u);
      const double lateness = picture_lateness(source_frames, frames, c.speed);
      ASSERT_TRUE(std::isfinite(lateness));
      const std::vector<float> sound = sound_of(r->outputPath);
      const double limit = c.pitch ? tolerance : shifted_tolerance;
      for (std::size_t k = 0; k < heard.size(); ++k) {
        // Where the picture shows the source's moment of this burst.
        const double start = lateness + heard[k].start / c.speed, centre = lateness + heard[k].centre / c.speed;
        const double half = kSpacing / 2 / c.speed;
        const Burst got = burst_between(sound, centre - half, centre + half);
        ASSERT_GT(got.peak, heard[k].peak / 4) << "burst " << k << " is missing";
        EXPECT_NEAR(got.start, start, limit) << "burst " << k << " starts off the picture by " << got.start - start;
        EXPECT_NEAR(got.centre, centre, limit) << "burst " << k << " is centred off the picture by " << got.centre - centre;
        const double pitch = heard[k].frequency * (c.pitch ? 1.0 : c.speed);
        EXPECT_NEAR(got.frequency, pitch, pitch * 0.03) << "burst " << k;
      }
      // As played: the last frame for one frame's time, the sound to its last sample. (AVI keeps no
      // times for its packets to compare.)
      const double picture_end = 2 * frames.back().time - frames[frames.size() - 2].time;
      EXPECT_NEAR(double(sound.size()) / kSampleRate, picture_end, 0.1);
    });
  }

  static constexpr double kSecs = 4;
  static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> PictureAndSound::dir_;

const double kSpeeds[] = {0.25, 0.5, 1, 2, 4};

// AVI stores no presentation times: a picture reordered for B-frames would show late.
// Pitch shifted and pitch kept are separate tests, so that CTest runs them side by side.
class AviInStep : public PictureAndSound, public ::testing::WithParamInterface<bool> {};

TEST_P(AviInStep, PlaysInStepAtEverySpeed) {
  std::vector<SyncCase> cases;
  for (double speed : kSpeeds) cases.push_back({".avi", speed, GetParam()});
  expect_in_step(cases, 0.045, 0.030);
}

INSTANTIATE_TEST_SUITE_P(Pitch, AviInStep, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Kept" : "Shifted"); });

// With the pitch kept the sound is stretched in time: each burst still lands with its picture.
// One container per test, so that CTest runs them side by side.
class KeptPitch : public PictureAndSound, public ::testing::WithParamInterface<std::string> {};

TEST_P(KeptPitch, LandsWithThePictureAtEverySpeed) {
  ASSERT_TRUE(ffmpeg_has_filter(kFfmpeg, "rubberband")) << "this FFmpeg has no rubberband filter";
  std::vector<SyncCase> cases;
  for (double speed : kSpeeds) cases.push_back({GetParam(), speed, true});
  expect_in_step(cases, 0.045, 0.030);
}

INSTANTIATE_TEST_SUITE_P(Containers, KeptPitch, ::testing::Values(".mp4", ".mkv", ".webm"),
                         [](const auto& info) { return info.param.substr(1); });

// An FFmpeg without the rubberband filter: slowed pitch-kept exports fall back to the tempo chain
// and still succeed, every burst heard at the kept pitch, the picture at its length. (The script refuses the filter as such a
// build does, so an export that used it would fail.)
TEST_F(PictureAndSound, WithoutRubberbandKeptPitchFallsBackToTheTempoChain) {
  TempDir dir("plain-ffmpeg");
  testing::write_script(dir / "ffmpeg", "for a in \"$@\"; do case \"$a\" in\n"
                                        "  filter=rubberband) echo \"Unknown filter 'rubberband'.\"; exit 0 ;;\n"
                                        "  *,rubberband=*) echo \"No such filter: 'rubberband'\" >&2; exit 1 ;;\n"
                                        "esac; done\nexec '" + kFfmpeg.string() + "' \"$@\"");
  fs::create_symlink(kFfprobe, dir / "ffprobe");
  fs::copy_file(VK_EXPORT_RUNNER, dir / "runner");
  fs::permissions(dir / "runner", fs::perms::owner_all);
  fs::create_directories(dir / "v");
  const fs::path input = dir / "v" / "bursts.mp4";
  fs::copy_file(source(".mp4"), input);
  for (const char* speed : {"0.25", "0.5"}) {
    SCOPED_TRACE(std::string(speed) + "x");
    auto run = platform::run_capture(dir / "runner", {input.string(), speed});
    ASSERT_TRUE(run);
    const std::string printed = core::text::trim(run->out);
    const auto answer = nlohmann::json::parse(printed.substr(printed.rfind('\n') == std::string::npos ? 0 : printed.rfind('\n') + 1));
    ASSERT_EQ(answer["ok"], true) << run->out << run->err;
    const fs::path out = answer["value"]["outputPath"].get<std::string>();
    const double x = std::stod(speed);
    const std::vector<float> sound = sound_of(out);
    for (const Burst& b : source_bursts(input, kSecs)) {
      const Burst got = burst_between(sound, b.centre / x - kSpacing / 2 / x, b.centre / x + kSpacing / 2 / x);
      EXPECT_GT(got.peak, b.peak / 4);
      EXPECT_NEAR(got.frequency, 1000, 30);
    }
    const Layout layout = layout_of(out);
    ASSERT_TRUE(layout.first("video") && layout.first("audio"));
    // The picture's length as the file stores it: its packets carry no lengths of their own.
    const std::vector<StreamInfo> streams = streams_of(out);
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(streams[0].kind, "video");
    EXPECT_NEAR(layout.first("video")->start + streams[0].duration, kSecs / x, 0.1);
  }
}

// At every speed each output frame shows the source frame of its moment, give or take one frame
// of the source's finest rate, and at 1x and slower every source frame appears: a source whose rate
// changes (60 fps for 2 s, then 20 fps for 2 s: 40 fps on average), and an AVI, whose time base is
// one frame. One source per test, so that CTest runs them side by side.
struct RateSource {
  std::string name;
  std::string picture;
  std::size_t frames;
  double finest;  // the source's finest rate
};

void PrintTo(const RateSource& s, std::ostream* os) { *os << s.name; }

class FrameRates : public ::testing::TestWithParam<RateSource> {};

TEST_P(FrameRates, EverySourceFrameAtItsMoment) {
  const RateSource& s = GetParam();
  TempDir dir("rates");
  const fs::path input = dir / s.name;
  make_source(input, concat({{"-f", "lavfi", "-i", s.picture, "-f", "lavfi", "-i", bursts(48000, 4), "-fps_mode", "vfr"},
                             source_codecs(input.extension().string())}));
  const std::vector<double> speeds(std::begin(kSpeeds), std::end(kSpeeds));
  auto manager = std::make_shared<ProcessManager>();
  on_four_threads(speeds, [&](double speed) {
    SCOPED_TRACE(input.filename().string() + " at " + core::json::plain_number(speed) + "x");
    const std::vector<Numbered> source = numbered_frames(input);
    ASSERT_EQ(source.size(), s.frames);
    for (std::size_t k = 0; k < source.size(); ++k) ASSERT_EQ(source[k].number, static_cast<int>(k));
    auto r = run_export(std::make_shared<core::RecordingAppHandle>("", ""), manager, request_for(input, speed, true));
    ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
    const std::vector<Numbered> got = numbered_frames(r->outputPath);
    ASSERT_GT(got.size(), 1u);
    std::set<int> shown;
    for (const Numbered& f : got) {
      ASSERT_LT(static_cast<std::size_t>(f.number), source.size());
      shown.insert(f.number);
      // In source time: the source shows frame n from its time until the next frame's.
      const double moment = f.time * speed;
      const double from = source[f.number].time;
      const double to = f.number + 1u < source.size() ? source[f.number + 1].time : INFINITY;
      const double off = moment < from ? from - moment : moment >= to ? moment - to : 0.0;
      EXPECT_LE(off, 1.0 / s.finest + 1e-3) << "output frame at " << f.time << " s shows source frame " << f.number
                                            << ", shown from " << from << " s to " << to << " s of the source";
    }
    if (speed <= 1) {
      EXPECT_EQ(shown.size(), source.size()) << source.size() - shown.size() << " source frames never appear";
    }
  });
}

const std::string kSteps = numbered_picture(60, 160.0 / 60) + ",setpts='if(lt(N,120),N/60,2+(N-120)/20)/TB'";
INSTANTIATE_TEST_SUITE_P(Sources, FrameRates,
                         ::testing::Values(RateSource{"steps.mp4", kSteps, 160, 60}, RateSource{"steps.mkv", kSteps, 160, 60},
                                           RateSource{"steady.avi", numbered_picture(25, 4), 100, 25}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// At 1x nothing is re-timed: in MP4, MOV and Matroska with AAC sound (whose priming starts the
// Matroska picture 21 ms in), with the pitch kept or shifted, every burst is heard where the
// picture shows its moment, as in the source.
TEST(OneX, SoundAndPictureKeepTheirPlaces) {
  TempDir dir("one-x");
  std::vector<SyncCase> cases;
  for (const char* ext : {".mp4", ".mov", ".mkv"}) {
    make_source(dir / (std::string("bursts") + ext),
                concat({{"-f", "lavfi", "-i", numbered_picture(25, 4), "-f", "lavfi", "-i", bursts(48000, 4)}, kH264,
                        {"-c:a", "aac"}}));
    for (bool pitch : {true, false}) cases.push_back({ext, 1, pitch});
  }
  auto manager = std::make_shared<ProcessManager>();
  on_four_threads(cases, [&](const SyncCase& c) {
    SCOPED_TRACE(c.ext + (c.pitch ? ", pitch kept" : ", pitch shifted"));
    const fs::path input = dir / ("bursts" + c.ext);
    const std::vector<Numbered> source_frames = numbered_frames(input, true);
    ASSERT_EQ(source_frames.size(), 100u);
    const std::vector<Burst> heard = source_bursts(input, 4);
    ASSERT_EQ(heard.size(), 5u);
    auto r = run_export(std::make_shared<core::RecordingAppHandle>("", ""), manager, request_for(input, 1, c.pitch));
    ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
    // Matroska cannot store the new AAC priming before 0: both streams move 21 ms later, together.
    const double moved = picture_lateness(source_frames, numbered_frames(r->outputPath, true), 1);
    ASSERT_TRUE(std::isfinite(moved));
    const std::vector<float> sound = sound_of(r->outputPath);
    for (std::size_t k = 0; k < heard.size(); ++k) {
      const double start = heard[k].start + moved, centre = heard[k].centre + moved;
      const Burst got = burst_between(sound, centre - kSpacing / 2, centre + kSpacing / 2);
      ASSERT_GT(got.peak, heard[k].peak / 4) << "burst " << k << " is missing";
      EXPECT_NEAR(got.start, start, 0.015) << "burst " << k << " starts off the picture by " << got.start - start;
      EXPECT_NEAR(got.centre, centre, 0.015) << "burst " << k << " is centred off the picture by " << got.centre - centre;
    }
  });
}

}  // namespace
}  // namespace vk::media
