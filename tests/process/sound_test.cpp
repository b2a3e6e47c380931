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

fs::path slowed(const fs::path& input, double speed, bool pitch = true) {
  ProcessRequest r;
  r.inputPath = input.string();
  r.speed = speed;
  r.preservePitch = pitch;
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

// A 2 ms click at the very first moment of the clip and another at 1 s, slowed with the pitch kept:
// the first is heard as loud as the second, at the start.
struct StartCase {
  std::string ext;
  std::vector<std::string> audio;  // the source's sound coder
  double speed;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.ext << " at " << c.speed << "x"; }

class SoundAtTheStart : public ::testing::TestWithParam<StartCase> {};

// The loudest sample between `from` and `to` seconds.
float peak_between(const std::vector<float>& x, double from, double to) {
  float peak = 0;
  for (std::size_t i = static_cast<std::size_t>(std::max(0.0, from) * kRate); i < x.size() && i < to * kRate; ++i)
    peak = std::max(peak, std::abs(x[i]));
  return peak;
}

TEST_P(SoundAtTheStart, IsHeardWhole) {
  const StartCase& c = GetParam();
  TempDir dir("start");
  const fs::path input = dir / ("click" + c.ext);
  make_source(input, concat({{"-f", "lavfi", "-i", "color=c=gray:size=64x16:rate=25:duration=2", "-f", "lavfi", "-i",
                              "aevalsrc='if(lt(mod(t\\,1)\\,0.002)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000:d=2"},
                             c.ext == ".webm" ? std::vector<std::string>{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"} : kH264,
                             c.audio}));
  const std::vector<float> source = sound_of(input);
  ASSERT_GT(peak_between(source, 0, 0.03), 0.5) << "the source's own first click";
  const std::vector<float> got = sound_of(slowed(input, c.speed));
  const double first = peak_between(got, 0, 0.04), second = peak_between(got, 1 / c.speed - 0.04, 1 / c.speed + 0.04);
  ASSERT_GT(second, 0.3) << "the click at 1 s";
  EXPECT_GT(20 * std::log10(first / second), -3) << "the first click against the second, in dB";
}

const StartCase kStarts[] = {
    {".mkv", {"-c:a", "flac"}, 0.5},          {".mkv", {"-c:a", "flac"}, 0.25}, {".mkv", {"-c:a", "flac"}, 0.75},
    {".mp4", {"-c:a", "aac", "-b:a", "192k"}, 0.5},{".webm", {"-c:a", "libopus"}, 0.6}, {".mov", {"-c:a", "pcm_s16le"}, 0.3},
    {".avi", {"-c:a", "pcm_s16le"}, 0.5},
};
INSTANTIATE_TEST_SUITE_P(Containers, SoundAtTheStart, ::testing::ValuesIn(kStarts), [](const auto& info) {
  return info.param.ext.substr(1) + std::to_string(static_cast<int>(info.param.speed * 100));
});

// A voice and drums that peak at -1 dBFS stay below full scale in every sample of the decoded
// export, whatever stretches, resamples or codes them.
struct PeakCase {
  std::string name;
  std::string ext;
  bool drums;
  double speed;
  bool pitch;
};

void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }

class Peaks : public ::testing::TestWithParam<PeakCase> {};

// Drums: a kick (a falling sine) every 0.5 s, a noisy snare between them and hi-hats every 1/8 s.
std::vector<float> drums(int rate, double secs) {
  std::vector<float> out(static_cast<std::size_t>(secs * rate));
  std::uint32_t noise = 1;
  auto random = [&] { return (noise = noise * 1664525u + 1013904223u) / 2147483648.0 - 1.0; };
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / rate, kick = std::fmod(t, 0.5), snare = std::fmod(t + 0.25, 0.5), hat = std::fmod(t, 0.125);
    double v = kick < 0.2 ? std::exp(-kick * 25) * std::sin(2 * std::numbers::pi * (55 * kick + 150 / 40.0 * (1 - std::exp(-kick * 40)))) : 0;
    v += snare < 0.15 ? 0.7 * std::exp(-snare * 30) * random() : 0;
    v += hat < 0.03 ? 0.5 * std::exp(-hat * 150) * random() : 0;
    out[i] = static_cast<float>(v);
  }
  return out;
}

// Every channel's samples as the decoder gives them, at the file's own rate.
float decoded_peak(const fs::path& file) {
  auto r = platform::run_capture(kFfmpeg, {"-v", "error", "-i", file.string(), "-map", "0:a:0", "-f", "f32le", "-"});
  if (!r || !r->status.success() || r->out.size() < sizeof(float)) return INFINITY;
  std::vector<float> x(r->out.size() / sizeof(float));
  std::memcpy(x.data(), r->out.data(), x.size() * sizeof(float));
  float peak = 0;
  for (float v : x) peak = std::max(peak, std::abs(v));
  return peak;
}

TEST_P(Peaks, StayBelowFullScale) {
  const PeakCase& c = GetParam();
  TempDir dir("peaks");
  std::vector<float> x = c.drums ? drums(kRate, 3) : sound::voice(kRate, 3);
  float top = 0;
  for (float v : x) top = std::max(top, std::abs(v));
  for (float& v : x) v *= 0.891f / top;  // -1 dBFS
  sound::write_wav(dir / "source.wav", x, kRate);
  const fs::path input = dir / ("source" + c.ext);
  make_clip_with(input, dir / "source.wav", 3, c.ext == ".avi" ? std::vector<std::string>{"-c:a", "pcm_s16le"} : audio_codec(c.ext));
  const fs::path out = slowed(input, c.speed, c.pitch);
  const float peak = decoded_peak(out);
  EXPECT_LT(peak, 1.0f) << "the decoded export peaks at " << 20 * std::log10(peak) << " dBFS";
}

const PeakCase kPeaks[] = {
    {"VoiceKeptHalfMp4", ".mp4", false, 0.5, true},     {"VoiceKept099Mkv", ".mkv", false, 0.99, true},
    {"DrumsKept099Webm", ".webm", true, 0.99, true},    {"DrumsKept099Avi", ".avi", true, 0.99, true},
    {"DrumsShiftedHalfMkv", ".mkv", true, 0.5, false},  {"DrumsShiftedHalfMp4", ".mp4", true, 0.5, false},
};
INSTANTIATE_TEST_SUITE_P(Sounds, Peaks, ::testing::ValuesIn(kPeaks), [](const auto& info) { return info.param.name; });

// AVI keeps no start time for its sound: from sources of low rates each burst still plays within
// 30 ms of where the source, decoded from the file's start, has it.
struct AviRateCase {
  std::string name;
  int rate;
  std::vector<std::string> audio;
  double speed;
};

void PrintTo(const AviRateCase& c, std::ostream* os) { *os << c.name; }

class AviSoundRates : public ::testing::TestWithParam<AviRateCase> {};

TEST_P(AviSoundRates, KeepTheirPlace) {
  const AviRateCase& c = GetParam();
  TempDir dir("avi-rates");
  constexpr double kSecs = 3, kSpacing = 0.75;
  const fs::path input = dir / "bursts.avi";
  make_source(input, concat({{"-f", "lavfi", "-i", "color=c=gray:size=64x16:rate=25:duration=3", "-f", "lavfi", "-i",
                              "aevalsrc='if(lt(mod(t+0.5\\,0.75)\\,0.06)\\,0.5*sin(2*PI*1000*t)\\,0)':s=" + std::to_string(c.rate) + ":d=3"},
                             kH264, c.audio}));
  const std::vector<float> source = sound_of(input), got = sound_of(slowed(input, c.speed));
  int count = 0;
  for (double at = 0.25; at + 0.06 < kSecs; at += kSpacing, ++count) {
    SCOPED_TRACE("burst at " + core::json::plain_number(at) + " s");
    const Heard was = heard_between(source, at - kSpacing / 2, at + kSpacing / 2);
    ASSERT_GT(was.energy, 0) << "the source's own burst";
    const Heard is = heard_between(got, (at - kSpacing / 2) / c.speed, (at + kSpacing / 2) / c.speed);
    ASSERT_GT(is.energy, 0);
    EXPECT_NEAR(is.start, was.start / c.speed, 0.030);
    EXPECT_NEAR(is.centre, was.centre / c.speed, 0.030);
  }
  EXPECT_EQ(count, 4);
}

const AviRateCase kAviRates[] = {
    {"Pcm11kAt1x", 11025, {"-c:a", "pcm_s16le"}, 1},    {"Pcm11kAt2x", 11025, {"-c:a", "pcm_s16le"}, 2},
    {"Mp38kAt1x", 8000, {"-c:a", "libmp3lame"}, 1},     {"Mp38kAt2x", 8000, {"-c:a", "libmp3lame"}, 2},
    {"Pcm44kAt1x5", 44100, {"-c:a", "pcm_s16le"}, 1.5}, {"Pcm96kAt1x", 96000, {"-c:a", "pcm_s16le"}, 1},
};
INSTANTIATE_TEST_SUITE_P(Sources, AviSoundRates, ::testing::ValuesIn(kAviRates), [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vk::media
