#include "media/ffmpeg_args.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "core/json.hpp"
#include "media/ffprobe.hpp"
#include "media/output_names.hpp"
#include "media/test_clips.hpp"
#include "media/test_support.hpp"
#include "media/tools.hpp"
#include "platform/process.hpp"

namespace vk::media {
namespace {
using Args = std::vector<std::string>;

// The input may be read only by the accepted containers' readers, from the file itself.
const std::string kReaders = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi";
// Where the head ends ("-hide_banner", "-y", the four input limits, "-i" and the input, "-progress"
// and its pipe, "-nostats"): the stream choice or the video filter come next.
constexpr std::size_t kAfterHead = 11;

Args concat(std::initializer_list<Args> parts) {
  Args all;
  for (const Args& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The filter that keeps, sped up, the first frame in each slot of the content's rate.
std::string keep_one_per_slot(const std::string& rate) {
  return "select='if(isnan(prev_selected_t),1,gte(floor((t-start_t)*" + rate + "+0.05)-floor((prev_selected_t-start_t)*" +
         rate + "+0.05),1))'";
}

TEST(FfmpegArgsTest, CompleteListsForMp4AndWebm) {
  // The video and audio streams that inspection chose, the output at the source's frame rate.
  SourceDetails source;
  source.width = 1280;
  source.height = 720;
  source.frame_rate = 30000.0 / 1001;
  source.video_stream = 2;
  source.audio_stream = 0;
  auto mp4 = build_ffmpeg_args("/v/in.mp4", "/v/in-1.5x.partial.mp4", 1.5, true, true, ContainerKind::Mp4, source);
  ASSERT_TRUE(mp4);
  EXPECT_EQ(*mp4, (Args{"-hide_banner", "-y", "-format_whitelist", kReaders, "-protocol_whitelist", "file", "-i", "file:/v/in.mp4", "-progress", "pipe:1", "-nostats", "-map", "0:2",
                        "-map", "0:0", "-filter:v", "settb=AVTB,setpts=PTS/1.5," + keep_one_per_slot("29.97002997002997"),
                        "-fps_mode", "passthrough", "-enc_time_base:v", "1:90000", "-r", "29.97002997002997", "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt",
                        "yuv420p", "-x264-params", "log=0", "-filter:a", "asetpts=PTS/1.5,atempo=1.5,alimiter=limit=0.944:level=0:latency=1", "-c:a",
                        "aac", "-b:a", "192k", "-map_chapters", "-1", "-sn", "-dn", "-movflags", "+faststart", "-f",
                        "mp4", "file:/v/in-1.5x.partial.mp4"}));
  auto webm = build_ffmpeg_args("in.webm", "in-1.5x.partial.webm", 1.5, true, true, ContainerKind::Webm, source);
  ASSERT_TRUE(webm);
  EXPECT_EQ(*webm, (Args{"-hide_banner", "-y", "-format_whitelist", kReaders, "-protocol_whitelist", "file", "-i", "file:in.webm", "-progress", "pipe:1", "-nostats", "-map", "0:2",
                         "-map", "0:0", "-filter:v", "settb=AVTB,setpts=PTS/1.5," + keep_one_per_slot("29.97002997002997"),
                        "-fps_mode", "passthrough", "-enc_time_base:v", "1:90000", "-r", "29.97002997002997", "-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-row-mt", "1",
                         "-filter:a", "asetpts=PTS/1.5,atempo=1.5,alimiter=limit=0.944:level=0:latency=1", "-c:a", "libopus", "-b:a", "128k",
                         "-map_chapters", "-1", "-sn", "-dn", "-f", "webm", "file:in-1.5x.partial.webm"}));
}

TEST(FfmpegArgsTest, ContainersAudioAndPaths) {
  // Without audio: "-an" and no audio options; MP4 keeps "+faststart".
  auto silent = build_ffmpeg_args("a.m4v", "a-2x.partial.m4v", 2, true, false, ContainerKind::Mp4);
  ASSERT_TRUE(silent);
  EXPECT_EQ(*silent, (Args{"-hide_banner", "-y", "-format_whitelist", kReaders, "-protocol_whitelist", "file", "-i", "file:a.m4v", "-progress", "pipe:1", "-nostats", "-filter:v",
                           "settb=AVTB,setpts=PTS/2", "-fps_mode", "passthrough", "-enc_time_base:v", "1:90000", "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt",
                           "yuv420p", "-x264-params", "log=0", "-an", "-map_chapters", "-1", "-sn", "-dn",
                           "-movflags", "+faststart", "-f", "mp4", "file:a-2x.partial.m4v"}));

  struct Case {
    ContainerKind kind;
    const char* audio_codec;
    const char* bitrate;
    const char* muxer;
  };
  const Case cases[] = {{ContainerKind::Mov, "aac", "192k", "mov"},
                        {ContainerKind::Mkv, "aac", "192k", "matroska"},
                        {ContainerKind::Avi, "libmp3lame", "192k", "avi"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.muxer);
    auto a = build_ffmpeg_args("-x.mov", "concat:a|b", 0.75, false, true, c.kind);
    ASSERT_TRUE(a);
    // Each frame keeps its new time, except in AVI, which stores no times.
    const bool avi = c.kind == ContainerKind::Avi;
    Args timing = {"-fps_mode", "passthrough", "-enc_time_base:v", "1:90000"};
    if (avi) timing.clear();
    Args head = {"-hide_banner", "-y", "-format_whitelist", kReaders, "-protocol_whitelist", "file", "-i", "file:-x.mov", "-progress", "pipe:1", "-nostats", "-filter:v",
                 avi ? "setpts=PTS/0.75" : "settb=AVTB,setpts=PTS/0.75"};
    head.insert(head.end(), timing.begin(), timing.end());
    EXPECT_EQ(Args(a->begin(), a->begin() + head.size()), head);
    // AVI has no presentation times to reorder B-frames by.
    Args video = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p", "-x264-params", "log=0"};
    if (c.kind == ContainerKind::Avi) video.insert(video.end(), {"-bf", "0"});
    // Nor can AVI move a stream's start: the coder's priming must not move the picture.
    Args tail = {"-f", c.muxer, "file:concat:a|b"};
    if (c.kind == ContainerKind::Avi) tail.insert(tail.begin(), {"-avoid_negative_ts", "disabled"});
    EXPECT_EQ(Args(a->begin() + head.size(), a->end()),
              concat({video, {"-filter:a", "aresample=48000,asetrate=48000*0.75,aresample=48000,alimiter=limit=0.944:level=0:latency=1", "-c:a", c.audio_codec,
                              "-b:a", c.bitrate}, avi ? Args{"-ar", "48000"} : Args{}, {"-map_chapters", "-1", "-sn", "-dn"}, tail}));
  }
}

TEST(FfmpegArgsTest, AudioFilterTable) {
  struct Case {
    double speed;
    const char* kept;
    const char* shifted;
  };
  const Case cases[] = {
      {0.25, "asetpts=PTS/0.25,atempo=0.5,atempo=0.5", "aresample=48000,asetrate=48000*0.25,aresample=48000"},
      {0.3, "asetpts=PTS/0.3,atempo=0.5,atempo=0.6", "aresample=48000,asetrate=48000*0.3,aresample=48000"},
      {0.5, "asetpts=PTS/0.5,atempo=0.5", "aresample=48000,asetrate=48000*0.5,aresample=48000"},
      {1, "asetpts=PTS/1", "aresample=48000,asetrate=48000*1,aresample=48000"},
      {1.1, "asetpts=PTS/1.1,atempo=1.1", "aresample=48000,asetrate=48000*1.1,aresample=48000"},
      {1.25, "asetpts=PTS/1.25,atempo=1.25", "aresample=48000,asetrate=48000*1.25,aresample=48000"},
      {2, "asetpts=PTS/2,atempo=2", "aresample=48000,asetrate=48000*2,aresample=48000"},
      {3, "asetpts=PTS/3,atempo=2,atempo=1.5", "aresample=48000,asetrate=48000*3,aresample=48000"},
      {4, "asetpts=PTS/4,atempo=2,atempo=2", "aresample=48000,asetrate=48000*4,aresample=48000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(audio_filter(c.speed, true).value(), c.kept);
    EXPECT_EQ(audio_filter(c.speed, false).value(), c.shifted);
    // With the rubberband filter one stretcher slows the sound down; from 1x on the tempo chain
    // stays, and pitch shifting is unchanged.
    if (c.speed >= 1) {
      EXPECT_EQ(audio_filter(c.speed, true, true).value(), c.kept);
    }
    EXPECT_EQ(audio_filter(c.speed, false, true).value(), c.shifted);
  }
  // Slowed: the finer engine with its short window (the library's flags 0x20000000 | 0x100000) at
  // 48 kHz, fed 8192 samples of silence that start at the sound's own time; what it makes of the silence
  // is cut, 10 ms short of the stretcher's steady lead (22 ms per second gained), in every container.
  const std::string silence =
      "asplit[sound][first];[first]atrim=end_sample=1,volume=0,apad=whole_len=8192[silence];[silence][sound]concat=n=2:v=0:a=1";
  const std::pair<double, std::string> stretched[] = {
      {0.25, "aresample=48000,asetpts=PTS/0.25," + silence +
                 ",apad=pad_dur=0.03,rubberband=tempo=0.25:window=537919488,atrim=start_sample=29120,asetpts=PTS-29120/SR/TB"},
      {0.5, "aresample=48000,asetpts=PTS/0.5," + silence +
                ",apad=pad_dur=0.03,rubberband=tempo=0.5:window=537919488,atrim=start_sample=14848,asetpts=PTS-14848/SR/TB"},
      {0.99, "aresample=48000,asetpts=PTS/0.99," + silence +
                 ",apad=pad_dur=0.03,rubberband=tempo=0.99:window=537919488,atrim=start_sample=7784,asetpts=PTS-7784/SR/TB"},
  };
  EXPECT_EQ(audio_filter(0.25, true, true, 4.0).value(), stretched[0].second + ",atrim=end=16");
  for (const auto& [speed, chain] : stretched) EXPECT_EQ(audio_filter(speed, true, true).value(), chain) << speed;
  FfmpegFeatures rubberband;
  rubberband.rubberband = true;
  const Args with = build_ffmpeg_args("a.mp4", "b.mp4", 0.5, true, true, ContainerKind::Mp4, {}, rubberband).value();
  EXPECT_NE(std::find(with.begin(), with.end(), stretched[1].second + ",alimiter=limit=0.944:level=0:latency=1"), with.end());
  // Knowing the content's length, the stretched sound is cut where the content ends at 0.5x.
  SourceDetails four_seconds;
  four_seconds.duration = 4.0;
  const Args cut = build_ffmpeg_args("a.mp4", "b.mp4", 0.5, true, true, ContainerKind::Mp4, four_seconds, rubberband).value();
  EXPECT_NE(std::find(cut.begin(), cut.end(),
                      stretched[1].second + ",atrim=end=8,alimiter=limit=0.944:level=0:latency=1"),
            cut.end());
  for (double bad : {0.2, 4.01, std::nan("")}) {
    auto r = audio_filter(bad, true);
    ASSERT_FALSE(r);
    EXPECT_FALSE(audio_filter(bad, true, true));
    EXPECT_EQ(r.error(), core::JobError::failed("Speed is outside the supported range for pitch preservation."));
    EXPECT_TRUE(build_ffmpeg_args("a.mp4", "b.mp4", bad, false, true, ContainerKind::Mp4));  // resampling has no bound
  }
  EXPECT_FALSE(build_ffmpeg_args("a.mp4", "b.mp4", 8, true, true, ContainerKind::Mp4));
  EXPECT_TRUE(build_ffmpeg_args("a.mp4", "b.mp4", 8, true, false, ContainerKind::Mp4));  // no audio, no filter
}

TEST(FfmpegArgsTest, OddSizesAreCroppedToEvenOnesForX264Only) {
  const std::string crop = "settb=AVTB,setpts=PTS/2,crop=trunc(iw/2)*2:trunc(ih/2)*2";
  struct Case {
    SourceDetails source;
    ContainerKind kind;
    std::string filter;
  };
  auto sized = [](std::optional<std::uint32_t> w, std::optional<std::uint32_t> h) {
    SourceDetails s;
    s.width = w;
    s.height = h;
    return s;
  };
  const Case cases[] = {
      {sized(161, 121), ContainerKind::Mp4, crop},
      {sized(161, 120), ContainerKind::Mov, crop},
      {sized(160, 121), ContainerKind::Avi, "setpts=PTS/2,crop=trunc(iw/2)*2:trunc(ih/2)*2"},
      {sized(161, std::nullopt), ContainerKind::Mkv, crop},
      {sized(160, 120), ContainerKind::Mp4, "settb=AVTB,setpts=PTS/2"},
      {sized(std::nullopt, std::nullopt), ContainerKind::Mp4, "settb=AVTB,setpts=PTS/2"},
      {sized(161, 121), ContainerKind::Webm, "settb=AVTB,setpts=PTS/2"},  // VP9 takes odd sizes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    auto a = build_ffmpeg_args("a", "b", 2, true, false, c.kind, c.source);
    ASSERT_TRUE(a);
    ASSERT_EQ((*a)[kAfterHead], "-filter:v");
    EXPECT_EQ((*a)[kAfterHead + 1], c.filter);
  }
  // Even sizes keep the list exactly as it is without any details.
  EXPECT_EQ(build_ffmpeg_args("a", "b", 1.5, false, true, ContainerKind::Mp4, sized(1920, 1080)).value(),
            build_ffmpeg_args("a", "b", 1.5, false, true, ContainerKind::Mp4).value());
}

// AVI: a rate a picture can have fixes the output's rate; an odd or missing one leaves FFmpeg's own
// choice of frames.
TEST(FfmpegArgsTest, AviFrameRateFromTheSource) {
  struct Case {
    std::optional<double> rate;
    std::optional<std::string> fps;  // none: FFmpeg's own choice
    std::optional<double> base = std::nullopt;  // FFprobe's r_frame_rate
  };
  const Case cases[] = {{30, "fps=30"},
                        // A varying rate is written at its finest, not at its average.
                        {110.0 / 3, "fps=60", 60},
                        {30, "fps=30", 30},
                        {30, "fps=30", 15},      // a base below the average is no finer rate
                        {30, "fps=30", 1000},    // a guessed time base is no rate at all
                        {std::nullopt, "fps=25", 25},
                        {0.5, "fps=25", 25},
                        {std::nullopt, std::nullopt, 90000},
                        {24000.0 / 1001, "fps=23.976023976023978"},
                        {1, "fps=1"},
                        {240, "fps=240"},
                        {0.5, std::nullopt},
                        {90000, std::nullopt},
                        {0, std::nullopt},
                        {std::nan(""), std::nullopt},
                        {INFINITY, std::nullopt},
                        {std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE((c.rate ? core::json::plain_number(*c.rate) : "none") + " / " +
                 (c.base ? core::json::plain_number(*c.base) : "none"));
    SourceDetails source;
    source.frame_rate = c.rate;
    source.base_frame_rate = c.base;
    const Args a = build_ffmpeg_args("a", "b", 1, true, false, ContainerKind::Avi, source).value();
    ASSERT_EQ(a[kAfterHead], "-filter:v");
    EXPECT_EQ(a[kAfterHead + 1], c.fps ? "settb=AVTB,setpts=PTS/1," + *c.fps : "setpts=PTS/1");
    EXPECT_EQ(a[kAfterHead + 2], "-c:v");
  }
}

// The containers that keep each frame's time: every frame passes at its new time; sped up, at most
// one frame per frame of the content's rate, its average before FFprobe's base rate, whatever grid
// the times sit on.
TEST(FfmpegArgsTest, TimedContainersKeepFramesAtTheirTimes) {
  struct Case {
    std::optional<double> rate;
    std::optional<double> base;
    std::optional<std::string> sped_up;  // the cap above 1x; none: every frame
  };
  const Case cases[] = {{30, 240, "30"},  // 30 fps content on a 1/240 grid
                        {17, 60, "17"},
                        {110.0 / 3, 60, "36.666666666666664"},
                        {8.66, 1000, "8.66"},
                        {std::nullopt, 25, "25"},
                        {std::nullopt, 1000, std::nullopt},
                        {0.5, 90000, std::nullopt},
                        {24000.0 / 1001, std::nullopt, "23.976023976023978"},
                        {std::nullopt, std::nullopt, std::nullopt}};
  for (ContainerKind kind : {ContainerKind::Mp4, ContainerKind::Mov, ContainerKind::Mkv, ContainerKind::Webm})
    for (const Case& c : cases)
      for (double speed : {0.25, 1.0, 1.5, 4.0}) {
        SCOPED_TRACE((c.rate ? core::json::plain_number(*c.rate) : "none") + " / " +
                     (c.base ? core::json::plain_number(*c.base) : "none") + " at " + core::json::plain_number(speed));
        SourceDetails source;
        source.frame_rate = c.rate;
        source.base_frame_rate = c.base;
        const Args a = build_ffmpeg_args("a", "b", speed, true, false, kind, source).value();
        std::string filter = "settb=AVTB,setpts=PTS/" + core::json::plain_number(speed);
        if (speed > 1 && c.sped_up) filter += "," + keep_one_per_slot(*c.sped_up);
        Args timing = {"-filter:v", filter, "-fps_mode", "passthrough", "-enc_time_base:v", "1:90000"};
        // The output's rate: the content's, slowed down with it.
        if (c.sped_up) timing.insert(timing.end(), {"-r", core::json::plain_number(std::stod(*c.sped_up) * std::min(speed, 1.0))});
        EXPECT_EQ(Args(a.begin() + kAfterHead, a.begin() + kAfterHead + timing.size()), timing);
        EXPECT_EQ(a[kAfterHead + timing.size()], "-c:v");
      }
}

// The fastest steady rate, measured from frame times as muxers store them: a step that is only a
// rounding or a single odd step does not count, a reported rate close to it is taken as it is.
TEST(FfmpegArgsTest, FastestSteadyRateFromFrameTimes) {
  auto times = [](int frames, auto at) {
    std::vector<double> t;
    for (int n = 0; n < frames; ++n) t.push_back(at(n));
    return t;
  };
  auto ms = [](double secs) { return std::round(secs * 1000) / 1000; };
  struct Case {
    const char* what;
    std::vector<double> times;
    std::optional<double> base, average;
    double low, high;  // the rate found lies within
  };
  const Case cases[] = {
      {"30, 60 and 24 fps in milliseconds, reported as 30",
       times(114, [&](int n) { return ms(n < 30 ? n / 30.0 : n < 90 ? 1 + (n - 30) / 60.0 : 2 + (n - 90) / 24.0); }), 30,
       30, 59.9, 60.1},
      {"60 fps in milliseconds", times(120, [&](int n) { return ms(n / 60.0); }), 60, 60, 60, 60},
      {"30 fps with 1 to 3 ms of jitter",
       times(120, [](int n) { return n / 30.0 + (1 + n % 3) * 0.001 * (1 - 2 * (n % 2)); }), 30, 30, 30, 30},
      {"25 fps with one frame a millisecond after another",
       times(100, [](int n) { return n < 50 ? n / 25.0 : (n - 1) / 25.0 + 0.001; }), std::nullopt, std::nullopt, 24.9, 25.1},
      {"17 fps on a 60 Hz grid", times(68, [](int n) { return std::floor(n * 60 / 17.0) / 60; }), 60, 60, 17, 20},
      {"a screen recording's bursts 16 and 17 ms apart",
       times(30, [](int n) { return 1.569 * (n / 6) + std::vector<double>{0, 0.016, 0.032, 0.049, 0.169, 0.969}[n % 6]; }),
       1000, 3.8, 60, 62.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SourceDetails source;
    source.frame_times = c.times;
    std::reverse(source.frame_times.begin(), source.frame_times.end());  // any order
    source.base_frame_rate = c.base;
    source.frame_rate = c.average;
    const std::optional<double> rate = fastest_steady_rate(source);
    ASSERT_TRUE(rate);
    EXPECT_GE(*rate, c.low);
    EXPECT_LE(*rate, c.high);
  }
  SourceDetails odd;
  odd.frame_times = {0, 0.1, 0.4, 0.45, 0.95, 1.0};  // no two steps alike
  odd.frame_rate = 6;
  EXPECT_FALSE(fastest_steady_rate(odd));
}

// A named video stream takes the audio stream with it, and only when there is sound to take.
TEST(FfmpegArgsTest, NamedStreams) {
  auto streams = [](std::optional<std::uint32_t> video, std::optional<std::uint32_t> audio) {
    SourceDetails s;
    s.video_stream = video;
    s.audio_stream = audio;
    return s;
  };
  auto head = [](const SourceDetails& source, bool audio) {
    Args a = build_ffmpeg_args("a", "b", 2, true, audio, ContainerKind::Mp4, source).value();
    return Args(a.begin() + kAfterHead, std::find(a.begin(), a.end(), "-filter:v"));
  };
  EXPECT_EQ(head(streams(1, 3), true), (Args{"-map", "0:1", "-map", "0:3"}));
  EXPECT_EQ(head(streams(1, 3), false), (Args{"-map", "0:1"}));
  EXPECT_EQ(head(streams(0, std::nullopt), true), (Args{"-map", "0:0", "-map", "0:a:0?"}));
  EXPECT_EQ(head(streams(std::nullopt, std::nullopt), true), Args{});
}

TEST(FfmpegArgsTest, TempoFactors) {
  EXPECT_EQ(tempo_factors(2), (std::vector<double>{2}));
  EXPECT_EQ(tempo_factors(4), (std::vector<double>{2, 2}));
  EXPECT_EQ(tempo_factors(0.5), (std::vector<double>{0.5}));
  EXPECT_EQ(tempo_factors(0.25), (std::vector<double>{0.5, 0.5}));
  const double just_below = std::nextafter(0.5, 0.0);  // between 0.5 - 2^-52 and 0.5
  EXPECT_EQ(tempo_factors(just_below), (std::vector<double>{just_below}));
  for (double s : {0.25, 0.3, 0.7, 1.0, 2.5, 3.7, 4.0}) {
    double product = 1;
    for (double f : tempo_factors(s)) {
      EXPECT_GE(f, 0.4999999999999998);
      EXPECT_LE(f, 2.0);
      product *= f;
    }
    EXPECT_EQ(product, s);
  }
}

// The lists drive the real FFmpeg: every container, with and without audio, from a folder whose
// name starts with "-" and holds a "concat:" name.
TEST(FfmpegArgsTest, RealFfmpegWritesEveryContainerAtTheNewSpeed) {
  const char* containers[] = {"mp4", "mov", "mkv", "webm", "avi"};
  for (const char* container : containers) {
    for (bool audio : {true, false}) {
      SCOPED_TRACE(std::string(container) + (audio ? " with audio" : " without audio"));
      testing::TempDir dir("args-real");
      std::filesystem::path input = dir / (std::string("concat:x|") + container + "." + container);
      std::filesystem::copy_file(testing::clip({container, audio}), input);
      auto final_path = allocate_output_path(input, std::nullopt, 2.0);
      ASSERT_TRUE(final_path);
      std::filesystem::path partial = partial_path_for(*final_path);
      auto args = build_ffmpeg_args(input, partial, 2.0, true, audio, *container_from_extension(container));
      ASSERT_TRUE(args);
      auto run = platform::run_capture(resolve_sidecar("ffmpeg"), *args);
      ASSERT_TRUE(run);
      ASSERT_TRUE(run->status.success()) << run->err;
      EXPECT_NE(run->out.find("progress=end"), std::string::npos);
      std::filesystem::rename(partial, *final_path);
      auto info = probe(final_path->string());
      ASSERT_TRUE(info) << info.error().message;
      EXPECT_NEAR(info->durationSecs.value_or(0), 1.0, 0.15);
      EXPECT_EQ(info->hasAudio, audio);
    }
  }
}

}  // namespace
}  // namespace vk::media
