// Slowed sound with its pitch kept, read back from the program's own exports: a voice stays clean,
// a steady tone keeps its level wherever it starts, and short bursts stay whole, in place and as loud.
#include <gtest/gtest.h>

#include <cstring>

#include "clips.hpp"
#include "media/export_run.hpp"
#include "media/test_support.hpp"
#include "sound_analysis.hpp"
#include "support.hpp"

namespace vk::media {
namespace {
namespace fs = std::filesystem;
using namespace process_testing;
using testing::TempDir;

constexpr int kRate = 48000;  // of the decoded sound

// The first audio track decoded to mono at 48 kHz, sample i at i/48000 s of the file's own time line.
std::vector<float> sound_of(const fs::path& file) { return process_testing::sound_of(file, kRate); }

// A clip of `file`'s container with a small grey picture as long as the sound in `wav`, the sound
// coded by `audio` (codec arguments).
void make_clip_with(const fs::path& file, const fs::path& wav, double secs, const std::vector<std::string>& audio) {
  const std::string picture = "color=c=gray:size=64x16:rate=25:duration=" + core::json::plain_number(secs);
  const std::vector<std::string> video = file.extension() == ".webm"
                                             ? std::vector<std::string>{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"}
                                             : kH264;
  make_source(file, concat({{"-f", "lavfi", "-i", picture, "-i", wav.string(), "-map", "0:v", "-map", "1:a"}, video, audio}));
}

// The codecs each container's sources come with.
std::vector<std::string> audio_codec(const std::string& ext) {
  if (ext == ".webm") return {"-c:a", "libopus"};
  if (ext == ".avi") return {"-c:a", "libmp3lame"};
  if (ext == ".mkv") return {"-c:a", "pcm_s16le"};
  return {"-c:a", "aac", "-b:a", "192k"};
}

fs::path slowed(const fs::path& input, double speed) {
  ProcessRequest r;
  r.inputPath = input.string();
  r.speed = speed;
  r.preservePitch = true;
  auto done = run_export(std::make_shared<core::RecordingAppHandle>("", ""), std::make_shared<ProcessManager>(), r);
  if (!done) {
    ADD_FAILURE() << display_message(done.error()) << " / " << done.error().technical.value_or("");
    return {};
  }
  return done->outputPath;
}

std::string speed_name(double speed) { return speed == 0.25 ? "Quarter" : speed == 0.5 ? "Half" : "Slower"; }

// A voice (120 Hz, three formants, four syllables a second) slowed down keeps its energy on its
// harmonics; with a pitch that moves by ±20 Hz, its harmonics stand as clear of noise as in the source.
class SlowedVoice : public ::testing::TestWithParam<double> {};

TEST_P(SlowedVoice, StaysClean) {
  const double speed = GetParam();
  TempDir dir("voice");
  sound::write_wav(dir / "steady.wav", sound::voice(kRate, 4), kRate);
  sound::write_wav(dir / "moving.wav", sound::voice(kRate, 4, 120, 20), kRate);
  make_clip_with(dir / "steady.mkv", dir / "steady.wav", 4, audio_codec(".mkv"));
  make_clip_with(dir / "moving.mkv", dir / "moving.wav", 4, audio_codec(".mkv"));

  const std::vector<float> steady = sound_of(slowed(dir / "steady.mkv", speed));
  ASSERT_GT(steady.size(), std::size_t(3.5 / speed * kRate));
  EXPECT_LE(sound::between_harmonics_db(steady, kRate, 120), -30) << "energy between the voice's harmonics";

  const double source = sound::harmonics_to_noise_db(sound_of(dir / "moving.mkv"), kRate);
  const std::vector<float> moving = sound_of(slowed(dir / "moving.mkv", speed));
  ASSERT_GT(moving.size(), std::size_t(3.5 / speed * kRate));
  EXPECT_GE(sound::harmonics_to_noise_db(moving, kRate), source - 3) << "the source's harmonics-to-noise ratio is " << source << " dB";
}

INSTANTIATE_TEST_SUITE_P(Speeds, SlowedVoice, ::testing::Values(0.25, 0.5),
                         [](const auto& info) { return speed_name(info.param); });

// A steady tone after a short silence, slowed down: its level holds within 1 dB for its whole
// length, wherever it starts against the stretcher's steps, in every container's own codec (an
// AVI's mono 8 kHz MP3 among them).
struct ToneCase {
  std::string name;
  std::string ext;
  int rate;
  double silence;  // seconds before the tone
  double frequency;
  double speed;
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

class SlowedTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(SlowedTone, KeepsItsLevel) {
  const ToneCase& c = GetParam();
  TempDir dir("tone");
  constexpr double kSecs = 2;
  sound::write_wav(dir / "tone.wav", sound::tone_after(c.rate, kSecs, c.silence, c.frequency), c.rate);
  const fs::path input = dir / ("tone" + c.ext);
  make_clip_with(input, dir / "tone.wav", kSecs, audio_codec(c.ext));
  // The steady part: from 0.2 s into the tone to 0.2 s before its end.
  const double from = c.silence + 0.2, to = kSecs - 0.2;
  const double before = sound::level_db(sound_of(input), kRate, from, to);
  ASSERT_GT(before, -10) << "the source's own tone";
  const std::vector<float> after = sound_of(slowed(input, c.speed));
  EXPECT_NEAR(sound::level_db(after, kRate, from / c.speed, to / c.speed), before, 1.0);
}

const ToneCase kTones[] = {
    {"Aac440After15ms", ".mp4", 48000, 0.015, 440, 0.25},
    {"Aac440After17ms", ".mp4", 48000, 0.0175, 440, 0.25},
    {"Aac440After20ms", ".mp4", 48000, 0.020, 440, 0.25},
    {"Aac1kAfter25ms", ".mp4", 48000, 0.025, 1000, 0.25},
    {"Aac1kAfter40ms", ".mp4", 48000, 0.040, 1000, 0.25},
    {"Aac1kAfter52ms", ".mp4", 48000, 0.0525, 1000, 0.25},
    {"Aac440After17msHalf", ".mp4", 48000, 0.0175, 440, 0.5},
    {"Aac1kAfter40msHalf", ".mp4", 48000, 0.040, 1000, 0.5},
    {"Pcm1kAfter30ms", ".mkv", 44100, 0.030, 1000, 0.25},
    {"Opus440After17ms", ".webm", 48000, 0.0175, 440, 0.25},
    {"Opus1kAfter45msHalf", ".webm", 48000, 0.045, 1000, 0.5},
    {"Mp3Mono8kHz", ".avi", 8000, 0.020, 440, 0.25},
    {"Mp3Mono8kHzHalf", ".avi", 8000, 0.020, 440, 0.5},
};
INSTANTIATE_TEST_SUITE_P(Starts, SlowedTone, ::testing::ValuesIn(kTones), [](const auto& info) { return info.param.name; });

// Short 1 kHz bursts (60 ms every 0.75 s) slowed down: each comes out in one piece, as loud as it
// was (its energy stretched with it), starting and centred within 60 ms of its new moment.
struct BurstCase {
  std::string ext;
  double speed;
};

void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.ext << " at " << c.speed << "x"; }

class SlowedBursts : public ::testing::TestWithParam<BurstCase> {};

// Where a burst is heard between `from` and `to` seconds: its start (its loudness, in 1 ms steps,
// first reaches half its peak), the middle of its energy, and the energy itself (per 1 ms step).
struct Heard {
  double start = 0, centre = 0, energy = 0;
};
Heard heard_between(const std::vector<float>& x, double from, double to) {
  const std::size_t step = kRate / 1000, first = static_cast<std::size_t>(std::max(0.0, from) * kRate);
  std::vector<double> power;
  for (std::size_t at = first; at + step <= x.size() && at < to * kRate; at += step) {
    double sum = 0;
    for (std::size_t i = 0; i < step; ++i) sum += double(x[at + i]) * x[at + i];
    power.push_back(sum / double(step));
  }
  Heard h;
  if (power.empty()) return h;
  const double peak = *std::max_element(power.begin(), power.end());
  if (peak <= 0) return h;
  std::size_t loud = power.size();
  double moment = 0;
  for (std::size_t k = 0; k < power.size(); ++k) {
    if (power[k] >= peak / 4) loud = std::min(loud, k);
    h.energy += power[k];
    moment += power[k] * (double(k) + 0.5);
  }
  h.start = double(first) / kRate + double(loud) / 1000;
  h.centre = double(first) / kRate + moment / h.energy / 1000;
  return h;
}

TEST_P(SlowedBursts, StayWholeInPlaceAndAsLoud) {
  const BurstCase& c = GetParam();
  TempDir dir("bursts");
  constexpr double kSecs = 3, kSpacing = 0.75;
  const fs::path input = dir / ("bursts" + c.ext);
  make_source(input, concat({{"-f", "lavfi", "-i", "color=c=gray:size=64x16:rate=25:duration=3", "-f", "lavfi", "-i",
                              "aevalsrc='if(lt(mod(t+0.5\\,0.75)\\,0.06)\\,0.5*sin(2*PI*1000*t)\\,0)':s=48000:d=3"},
                             c.ext == ".webm" ? std::vector<std::string>{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"} : kH264,
                             c.ext == ".avi" ? std::vector<std::string>{"-c:a", "pcm_s16le"} : audio_codec(c.ext)}));
  const std::vector<float> source = sound_of(input), got = sound_of(slowed(input, c.speed));
  ASSERT_GT(got.size(), std::size_t((kSecs - 0.5) / c.speed * kRate));
  int count = 0;
  for (double at = 0.25; at + 0.06 < kSecs; at += kSpacing, ++count) {
    SCOPED_TRACE("burst at " + core::json::plain_number(at) + " s");
    const double from = at - kSpacing / 2, to = at + kSpacing / 2;
    const Heard was = heard_between(source, from, to);
    ASSERT_GT(was.energy, 0) << "the source's own burst";
    const Heard is = heard_between(got, from / c.speed, to / c.speed);
    EXPECT_NEAR(is.start, was.start / c.speed, 0.060);
    EXPECT_NEAR(is.centre, was.centre / c.speed, 0.060);
    EXPECT_NEAR(10 * std::log10(is.energy * c.speed / was.energy), 0, 2) << "the burst's energy against the source's, in dB";
    // Whole over its own time at the new speed; a faint forerunner of its onset before that time
    // is the start check's concern.
    EXPECT_LE(sound::longest_hole(got, kRate, was.start / c.speed, (was.start + 0.06) / c.speed), 0.030)
        << "the burst breaks into pieces";
  }
  EXPECT_EQ(count, 4);
}

const BurstCase kBursts[] = {{".webm", 0.25}, {".webm", 0.5}, {".avi", 0.25}, {".mp4", 0.25}, {".mp4", 0.5}, {".mkv", 0.3}};
INSTANTIATE_TEST_SUITE_P(Containers, SlowedBursts, ::testing::ValuesIn(kBursts), [](const auto& info) {
  return info.param.ext.substr(1) + speed_name(info.param.speed);
});

}  // namespace
}  // namespace vk::media
