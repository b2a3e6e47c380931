/*
 * Checks how an FFprobe JSON report is read into streams and a format, and how that report becomes
 * a media record, then runs the real probe on clips on disk and on scripted tool directories. The
 * report tests pass literal text to read_ffprobe_report, sometimes add packet counts with
 * read_packet_counts, and build the record through the built helper. They pin which video and
 * audio streams are picked, how rate, duration and size are derived, and the exact error texts.
 * The probe tests call probe directly, or run a copied helper executable beside stub ffmpeg and
 * ffprobe scripts, and check user messages, technical detail and log lines.
 */
#include "media/ffprobe.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>

#include "media/test_clips.hpp"
#include "media/test_support.hpp"
#include "platform/process.hpp"

namespace vk::media {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Expected user messages, compared as exact strings, so any change to the wording in the probe
// code has to be made here too.
const char* kUnreadable = "Could not read this video. The file may be damaged or use an unsupported codec.";
const char* kToolsFailed = "Media tools failed to start on this device. Reinstall VolaKesti.";
const char* kParse = "Could not parse media information from FFprobe.";
const char* kNoVideo = "This file has no video stream. VolaKesti needs a video track.";

// ---- the report reader --------------------------------------------------------------------------
TEST(FfprobeReportTest, ReadsWhatItNeedsAndSkipsTheRest) {
  // The report mixes the fields the reader keeps with input it must tolerate: unknown keys, a tags
  // object with a repeated key, nulls for optional values, sample_rate as a string or a number,
  // and a stream written as a positional array (codec_type, codec_name, width, height,
  // r_frame_rate, avg_frame_rate).
  auto r = read_ffprobe_report(R"({
    "programs": [], "streams": [
      {"index": 0, "codec_type": "video", "codec_name": "h264", "width": 160, "height": 120,
       "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "tags": {"a": 1, "a": 2}, "disposition": null},
      {"codec_type": "audio", "codec_name": null, "width": null, "sample_rate": "44100"},
      ["video", "vp9", 1, 2, "1/1", null],
      {"codec_type": "audio", "sample_rate": 48000}, {"codec_type": "audio", "sample_rate": "48 kHz"}],
    "format": {"filename": "x", "duration": "2.000000", "size": "1234", "format_name": "mov,mp4", "bit_rate": "9"}})");
  ASSERT_TRUE(r) << r.error();
  // All five entries survive, so fields the record never uses are skipped without any type check.
  ASSERT_EQ(r->streams.size(), 5u);
  EXPECT_EQ(r->streams[0].codec_name, "h264");
  EXPECT_EQ(r->streams[0].width, 160u);
  EXPECT_EQ(r->streams[1].codec_type, "audio");
  EXPECT_FALSE(r->streams[1].codec_name);
  EXPECT_EQ(r->streams[2].codec_name, "vp9");
  EXPECT_EQ(r->streams[2].height, 2u);
  ASSERT_TRUE(r->format);
  EXPECT_EQ(r->format->format_name, "mov,mp4");

  // A null streams list reads as empty, and a missing format stays absent rather than taking
  // default values.
  auto empty = read_ffprobe_report(R"({"streams": null})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->streams.empty());
  EXPECT_FALSE(empty->format);
}

TEST(FfprobeReportTest, RefusesWhatIsNotItsShape) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Only fields the record uses are type-checked. For example, width must be an unsigned 32-bit
  // integer, so a quoted number, a fraction or a negative fails. The column points at the last
  // character of the bad token: in {"streams":[{"width":"160" the closing quote of "160" is column
  // 26. A top-level array must have exactly two elements (streams, format), and a repeated
  // top-level field is refused even though repeated keys inside tags were accepted above.
  const Case cases[] = {
      {R"({"streams":[{"width":"160"}]})", "invalid type: string \"160\", expected u32 at line 1 column 26"},
      {R"({"streams":[{"width":1.5}]})", "invalid type: floating point `1.5`, expected u32 at line 1 column 24"},
      {R"({"streams":[{"height":-1}]})", "invalid value: integer `-1`, expected u32 at line 1 column 24"},
      {R"({"streams":[{"codec_name":7}]})", "invalid type: integer `7`, expected a string at line 1 column 27"},
      {R"({"streams":[1]})", "invalid type: integer `1`, expected struct FfprobeStream at line 1 column 13"},
      {R"({"format":"mp4"})", "invalid type: string \"mp4\", expected struct FfprobeFormat at line 1 column 15"},
      {R"([])", "invalid length 0, expected struct FfprobeOutput with 2 elements at line 1 column 2"},
      {R"("x")", "invalid type: string \"x\", expected struct FfprobeOutput at line 1 column 3"},
      {R"({"format":{},"format":{}})", "duplicate field `format` at line 1 column 24"},
      {R"({"streams":[]} x)", "trailing characters at line 1 column 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_ffprobe_report(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // Deeply nested brackets must be refused with an error rather than crash; only the failure is
  // checked, not the message.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_FALSE(read_ffprobe_report(deep));
}

TEST(FfprobeReportTest, FrameRatesAndFloats) {
  struct Case {
    std::optional<std::string> text;
    std::optional<double> rate;
  };
  // A text without a slash is read as a plain rate, for example "24" gives 24. Only the first two
  // slash-separated parts count, so "24/2/5" gives 24/2 = 12. A zero denominator ("0/0", "24/0")
  // gives no rate, while "0/1" is a real 0. Signs and exponents are accepted ("+50/-2" gives -25),
  // but leading spaces, hex and empty parts are not.
  const Case cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},          {"0/0", std::nullopt},
      {"24", 24.0},                 {"24/0", std::nullopt},      {" 24/1", std::nullopt},
      {"24/2/5", 12.0},             {"30000/1001", 30000.0 / 1001}, {"0/1", 0.0},
      {"2.5e1/1", 25.0},            {"+50/-2", -25.0},           {"abc/1", std::nullopt},
      {"25/", std::nullopt},        {"0x10/1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>"));
    EXPECT_EQ(parse_frame_rate(c.text), c.rate);
  }
  // parse_float accepts infinity and NaN spellings, overflows to infinity, underflows to 0, and
  // allows a bare leading or trailing dot. It refuses a lone dot, a dangling exponent and trailing
  // whitespace.
  EXPECT_TRUE(std::isinf(*parse_float("INFINITY")));
  EXPECT_TRUE(std::isnan(*parse_float("NaN")));
  EXPECT_TRUE(std::isinf(*parse_float("1e400")));
  EXPECT_EQ(parse_float("1e-400"), 0.0);
  EXPECT_EQ(parse_float(".5"), 0.5);
  EXPECT_EQ(parse_float("5."), 5.0);
  EXPECT_FALSE(parse_float("."));
  EXPECT_FALSE(parse_float("1e"));
  EXPECT_FALSE(parse_float("1.0 "));
}

// Builds the record with a fixed path, container "mp4" and a fallback length of 777, so a size of
// 777 shows the report's size was rejected. A failed build is recorded as a test failure and
// yields an empty MediaInfo, so the caller's checks still run.
MediaInfo built(const FfprobeOutput& report, std::uint64_t length = 777) {
  auto r = media_info_from_report("/v/clip.mp4", "mp4", report, length);
  EXPECT_TRUE(r);
  return r ? *r : MediaInfo{};
}

TEST(FfprobeReportTest, RecordFromTheReport) {
  // Aggregate order: codec_type, codec_name, width, height, r_frame_rate, avg_frame_rate; empty
  // braces leave a field unset.
  FfprobeStream video{"video", "h264", 160, 120, "25/1", "0/0"};
  FfprobeStream audio{"audio", "aac", {}, {}, {}, {}};
  FfprobeStream second_video{"video", "vp9", 320, 240, "30/1", "30/1"};
  FfprobeStream capital{"Video", "mjpeg", 1, 1, "1/1", "1/1"};

  // FfprobeFormat is positional (duration, size, format_name). A leading plus sign is allowed in
  // the size, so "+1234" gives 1234 bytes.
  MediaInfo a = built({{capital, video, audio, second_video}, FfprobeFormat{"2.000000", "+1234", "mov,mp4"}});
  EXPECT_EQ(a.videoCodec, "h264");  // "Video" does not count; the first video stream wins
  EXPECT_EQ(a.width, 160u);
  EXPECT_EQ(a.frameRate, 25.0);  // avg "0/0" falls back to r_frame_rate
  EXPECT_TRUE(a.hasAudio);
  EXPECT_EQ(a.audioCodec, "aac");
  EXPECT_EQ(a.fileSizeBytes, 1234u);
  // Pins the key order and formatting of the JSON form: a whole-number duration is written as 2.0,
  // and the file name is the last part of the path.
  EXPECT_EQ(core::json::compact(to_json(a)),
            R"({"path":"/v/clip.mp4","fileName":"clip.mp4","fileSizeBytes":1234,"durationSecs":2.0,"width":160,)"
            R"("height":120,"frameRate":25.0,"hasVideo":true,"hasAudio":true,"container":"mp4","videoCodec":"h264",)"
            R"("audioCodec":"aac","formatName":"mov,mp4"})");

  // Without an average, a base rate past any picture's (a recording's 1/1000 time base) is no rate.
  for (const char* base : {"1000/1", "90000/1"}) {
    FfprobeStream recording{"video", "h264", 160, 120, base, "0/0"};
    // Both base rates are refused, but 240/1 below is kept, so the cut-off for a base rate without
    // an average lies above 240 and no higher than 1000.
    EXPECT_FALSE(built({{recording}, {}}).frameRate) << base;
  }
  FfprobeStream fine_grid{"video", "h264", 160, 120, "240/1", std::nullopt};
  EXPECT_EQ(built({{fine_grid}, {}}).frameRate, 240.0);

  video.avg_frame_rate = "0/1";
  // "0/1" is a usable average of 0, so there is no fallback to the base rate. "n/a" leaves the
  // duration unknown, and the negative size "-5" is refused, so the fallback length 777 is used.
  MediaInfo b = built({{video}, FfprobeFormat{"n/a", "-5", {}}});
  EXPECT_EQ(b.frameRate, 0.0);
  EXPECT_FALSE(b.durationSecs);
  EXPECT_EQ(b.fileSizeBytes, 777u);
  EXPECT_FALSE(b.hasAudio);
  EXPECT_FALSE(b.audioCodec);

  video.avg_frame_rate = "30000/1001";
  MediaInfo c = built({{video}, std::nullopt});
  // 30000/1001 is kept as the full double, not rounded to 29.97, and a missing format makes
  // duration and formatName null.
  EXPECT_EQ(c.frameRate, 29.97002997002997);
  EXPECT_EQ(core::json::compact(to_json(c)),
            R"({"path":"/v/clip.mp4","fileName":"clip.mp4","fileSizeBytes":777,"durationSecs":null,"width":160,)"
            R"("height":120,"frameRate":29.97002997002997,"hasVideo":true,"hasAudio":false,"container":"mp4",)"
            R"("videoCodec":"h264","audioCodec":null,"formatName":null})");

  // An infinite duration is treated as unknown, and a size with a leading space is refused, so
  // again 777 is used.
  MediaInfo d = built({{video}, FfprobeFormat{"inf", " 12", {}}});
  EXPECT_FALSE(d.durationSecs);
  EXPECT_EQ(d.fileSizeBytes, 777u);

  // Both an audio-only report and an empty one fail with the same no-video error, wrapped as a
  // failed job error.
  for (const FfprobeOutput& none : {FfprobeOutput{{audio}, {}}, FfprobeOutput{{}, {}}}) {
    auto r = media_info_from_report("/v/clip.mp4", "mp4", none, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), core::JobError::failed(kNoVideo));
  }
}

// A cover stored ahead of the video track is not the video; the audio stream is the one a player
// starts with (the first marked default, else the first, whatever the channels).
TEST(FfprobeReportTest, CoverPicturesAreNotTheVideo) {
  auto r = read_ffprobe_report(R"({"streams": [
      {"index": 0, "codec_type": "video", "codec_name": "mjpeg", "width": 600, "height": 600,
       "r_frame_rate": "90000/1", "avg_frame_rate": "0/0", "disposition": {"default": 0, "attached_pic": 1}},
      {"index": 1, "codec_type": "audio", "codec_name": "aac", "channels": 1, "disposition": {"default": 0}},
      {"index": 2, "codec_type": "video", "codec_name": "h264", "width": 161, "height": 121,
       "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "disposition": {"default": 1, "attached_pic": 0}},
      {"index": 3, "codec_type": "audio", "codec_name": "opus", "channels": 2, "disposition": {"default": 0}},
      {"index": 4, "codec_type": "audio", "codec_name": "mp3", "channels": 2, "disposition": {"default": 0}}]})");
  ASSERT_TRUE(r) << r.error();
  MediaInfo m = built(*r);
  EXPECT_EQ(m.videoCodec, "h264");
  EXPECT_EQ(m.width, 161u);
  EXPECT_EQ(m.height, 121u);
  EXPECT_EQ(m.frameRate, 25.0);
  // videoStream and audioStream carry each stream's index field, which here equals its position.
  // The cover at index 0 is skipped because of its attached_pic flag.
  EXPECT_EQ(m.videoStream, 2u);
  EXPECT_EQ(m.audioStream, 1u);   // none marked default: the first, though others have more channels
  EXPECT_EQ(m.audioCodec, "aac");  // the record names the first audio stream

  // default_track is the parsed disposition default flag; setting it on the last stream makes that
  // stream win over an earlier unflagged one.
  r->streams[4].default_track = true;
  EXPECT_EQ(built(*r).audioStream, 4u);  // a default track before the first

  // Only a cover: no video to re-time.
  auto cover_only = media_info_from_report("/v/clip.mp4", "mp4", FfprobeOutput{{r->streams[0], r->streams[1]}, {}}, 1);
  ASSERT_FALSE(cover_only);
  EXPECT_EQ(cover_only.error(), core::JobError::failed(kNoVideo));
}

// A one-frame still that is not flagged as a cover is not the movie either, wherever it comes and
// however large it is; FFprobe tells it by its frame count (MP4) or its length at its own rate
// (Matroska's DURATION tag, an end time). A file of stills only, or of two movies, keeps its first.
TEST(FfprobeReportTest, StillTracksAreNotTheVideo) {
  // A real cover is flagged as attached_pic, with the 90000/1 base rate and no average; it is
  // skipped on the flag alone.
  const std::string cover = R"({"codec_type": "video", "codec_name": "mjpeg", "width": 600, "height": 600,
      "r_frame_rate": "90000/1", "avg_frame_rate": "0/0", "disposition": {"attached_pic": 1}})";
  const std::string mp4_still = R"({"codec_type": "video", "codec_name": "mjpeg", "width": 200, "height": 200,
      "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "duration": "0.040000", "nb_frames": "1",
      "disposition": {"attached_pic": 0}})";
  const std::string big_still = R"({"codec_type": "video", "codec_name": "png", "width": 3840, "height": 2160,
      "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "nb_frames": "1"})";
  const std::string mp4_movie = R"({"codec_type": "video", "codec_name": "h264", "width": 160, "height": 120,
      "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "duration": "4.000000", "nb_frames": "100"})";
  // Its DURATION tag minus its start is 0.107 - 0.067 = 0.04 s, one frame at 25 fps. The slow
  // still that follows gives 1.023 - 0.023 = 1.0 s, one frame at its 1/1 average, so the length is
  // measured against avg_frame_rate and not the 1000/1 base rate.
  const std::string mkv_still = R"({"codec_type": "video", "codec_name": "png", "width": 200, "height": 200,
      "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "start_time": "0.067000",
      "tags": {"DURATION": "00:00:00.107000000"}})";
  // One frame at 1 fps lasts a whole second; a still in a file that starts late ends late.
  const std::string mkv_slow_still = R"({"codec_type": "video", "codec_name": "png", "width": 200, "height": 200,
      "r_frame_rate": "1000/1", "avg_frame_rate": "1/1", "start_time": "0.023000",
      "tags": {"DURATION": "00:00:01.023000000"}})";
  // The end time is 7.54 - 7.5 = 0.04 s, again one frame, so a late start does not make the still
  // look long.
  const std::string mkv_late_still = R"({"codec_type": "video", "codec_name": "png", "width": 200, "height": 200,
      "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "start_time": "7.500000",
      "tags": {"DURATION": "00:00:07.540000000"}})";
  const std::string mkv_movie = R"({"codec_type": "video", "codec_name": "h264", "width": 160, "height": 120,
      "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "start_time": "0.067000",
      "tags": {"DURATION": "00:00:04.067000000"}})";
  // Three frames in 0.1 s count as moving, so only a track of a single frame is treated as a
  // still.
  const std::string short_movie = R"({"codec_type": "video", "codec_name": "vp9", "width": 64, "height": 48,
      "r_frame_rate": "30/1", "avg_frame_rate": "30/1", "duration": "0.100000", "nb_frames": "3"})";
  // Values of another kind, or unreadable ones, leave the length unknown: the stream counts as moving.
  const std::string odd = R"({"codec_type": "video", "codec_name": "mpeg4", "width": 320, "height": 240,
      "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "nb_frames": 1, "duration": 0.04, "start_time": [],
      "tags": {"DURATION": "N/A"}})";
  // A DURATION tag given as a number and an nb_frames of "N/A" are both unreadable, so this stream
  // is taken as the movie.
  const std::string unknown = R"({"codec_type": "video", "codec_name": "mpeg4", "width": 320, "height": 240,
      "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "nb_frames": "N/A", "tags": {"DURATION": 4}})";
  const std::string audio = R"({"codec_type": "audio", "codec_name": "aac", "channels": 2})";
  struct Case {
    const char* name;
    std::vector<std::string> streams;
    std::uint32_t chosen;
    std::uint32_t width;
  };
  // When no candidate qualifies, the first non-cover video is kept. In "stills only" the cover at
  // position 0 is skipped and the Matroska still at position 1, width 200, is chosen.
  const Case cases[] = {
      {"cover first", {cover, audio, mp4_movie}, 2, 160},
      {"MP4 still first", {mp4_still, mp4_movie, audio}, 1, 160},
      {"still larger than the movie", {big_still, audio, mp4_movie}, 2, 160},
      {"MKV still first", {mkv_still, mkv_movie, audio}, 1, 160},
      {"MKV one-frame still at 1 fps", {mkv_slow_still, mkv_movie}, 1, 160},
      {"MKV still in a file that starts late", {mkv_late_still, audio, mkv_movie}, 2, 160},
      {"cover and still before the movie", {cover, mp4_still, big_still, mp4_movie}, 3, 160},
      {"still after the movie", {mp4_movie, mp4_still}, 0, 160},
      {"a short movie after a still", {mp4_still, short_movie}, 1, 64},
      {"two movies", {short_movie, mp4_movie}, 0, 64},
      {"the movie alone", {mp4_movie, audio}, 0, 160},
      {"a still alone", {audio, mp4_still}, 1, 200},
      {"stills only", {cover, mkv_still, big_still}, 1, 200},
      {"lengths of another kind", {odd, mp4_movie}, 0, 320},
      {"lengths unreadable", {unknown, mp4_movie}, 0, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = R"({"streams": [)";
    // Streams are joined with commas and the report has no format, so the file's length plays no
    // part in these choices.
    for (std::size_t i = 0; i < c.streams.size(); ++i) text += (i ? "," : "") + c.streams[i];
    auto r = read_ffprobe_report(text + "]}");
    ASSERT_TRUE(r) << r.error();
    MediaInfo m = built(*r);
    // These streams have no index field, and the expected value is their position in the list.
    EXPECT_EQ(m.videoStream, c.chosen);
    EXPECT_EQ(m.width, c.width);
  }
}

// A picture track that is more than one frame is told by its length against the file's, or, with
// no length at all (Matroska written to a pipe), by a picture codec. Of two movies, the first stays.
TEST(FfprobeReportTest, PictureTracksAreNotTheVideo) {
  // 0.08 s against a 4 s file marks it as a picture track. The Motion JPEG movie below lasts 3.96
  // of 4 s and stays a movie despite its picture codec.
  const std::string two_frames = R"({"codec_type": "video", "codec_name": "mjpeg", "width": 200, "height": 200,
      "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "duration": "0.080000", "nb_frames": "2"})";
  const std::string movie = R"({"codec_type": "video", "codec_name": "h264", "width": 320, "height": 240,
      "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "duration": "4.000000", "nb_frames": "100"})";
  const std::string mjpeg_movie = R"({"codec_type": "video", "codec_name": "mjpeg", "width": 640, "height": 480,
      "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "duration": "3.960000", "nb_frames": "99"})";
  // Half the file's length is still a movie, so a picture track is judged by a length well below
  // half.
  const std::string short_movie = R"({"codec_type": "video", "codec_name": "h264", "width": 64, "height": 48,
      "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "duration": "2.000000", "nb_frames": "50"})";
  // Piped Matroska: no lengths anywhere.
  const std::string piped_png = R"({"codec_type": "video", "codec_name": "png", "width": 200, "height": 200,
      "r_frame_rate": "25/1", "avg_frame_rate": "25/1"})";
  const std::string piped_mjpeg = R"({"codec_type": "video", "codec_name": "mjpeg", "width": 200, "height": 200,
      "r_frame_rate": "25/1", "avg_frame_rate": "25/1"})";
  const std::string piped_movie = R"({"codec_type": "video", "codec_name": "h264", "width": 320, "height": 240,
      "r_frame_rate": "25/1", "avg_frame_rate": "25/1"})";
  // These suffixes close the report. The bare "}" used in one case leaves out the format
  // altogether, like the "N/A" duration does in effect.
  const std::string four_secs = R"(, "format": {"duration": "4.000000"}})";
  const std::string no_length = R"(, "format": {"duration": "N/A"}})";
  struct Case {
    const char* name;
    std::vector<std::string> streams;
    std::string format;
    std::uint32_t chosen;
  };
  // With no lengths at all, a PNG or JPEG codec marks a picture track. If every candidate looks
  // like a picture, or two movies remain, position 0 is kept.
  const Case cases[] = {
      {"two-frame picture first", {two_frames, movie}, four_secs, 1},
      {"piped PNG first", {piped_png, piped_movie}, no_length, 1},
      {"piped JPEG first", {piped_mjpeg, piped_movie}, "}", 1},
      {"a Motion JPEG movie first", {mjpeg_movie, movie}, four_secs, 0},
      {"a half-length movie first", {short_movie, movie}, four_secs, 0},
      {"two piped movies", {piped_movie, piped_png, piped_movie}, no_length, 0},
      {"pictures only", {two_frames, piped_png}, four_secs, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = R"({"streams": [)";
    for (std::size_t i = 0; i < c.streams.size(); ++i) text += (i ? "," : "") + c.streams[i];
    auto r = read_ffprobe_report(text + "]" + c.format);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(built(*r).videoStream, c.chosen);
  }
}

// With every candidate's packets counted, the movie is the track with the most frames, whatever
// lengths the report gives; between tracks within a tenth of each other, the one marked default;
// then the first. Covers never count. Counts that miss a candidate leave the choice to the report.
TEST(FfprobeReportTest, TheMovieHoldsTheMostFrames) {
  // A one-block Matroska still: FFprobe gives it the file's length.
  const std::string still = R"({"index": 0, "codec_type": "video", "codec_name": "h264", "width": 160, "height": 120,
      "r_frame_rate": "4/1", "avg_frame_rate": "4/1", "duration": "3.029000", "disposition": {"default": 1}})";
  const std::string cover = R"({"index": 0, "codec_type": "video", "codec_name": "mjpeg", "width": 600, "height": 600,
      "r_frame_rate": "90000/1", "avg_frame_rate": "0/0", "disposition": {"default": 1, "attached_pic": 1}})";
  const std::string movie = R"({"index": 1, "codec_type": "video", "codec_name": "h264", "width": 320, "height": 240,
      "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "disposition": {"default": 0}})";
  const std::string other_movie = R"({"index": 2, "codec_type": "video", "codec_name": "h264", "width": 640,
      "height": 480, "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "disposition": {"default": 1}})";
  const std::string plain_movie = R"({"index": 2, "codec_type": "video", "codec_name": "h264", "width": 640,
      "height": 480, "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "disposition": {"default": 0}})";
  const std::string audio = R"({"index": 3, "codec_type": "audio", "codec_name": "aac", "channels": 2})";
  // Builds a second report that holds only (index, packets) pairs, in the shape of a
  // packet-counting run. read_packet_counts matches these pairs to streams by their index field,
  // not by their position.
  auto counts = [](std::vector<std::pair<int, int>> packets) {
    std::string text = R"({"programs": [], "streams": [)";
    for (std::size_t i = 0; i < packets.size(); ++i)
      text += (i ? "," : "") + std::string(R"({"index": )") + std::to_string(packets[i].first) +
              R"(, "nb_read_packets": ")" + std::to_string(packets[i].second) + "\"}";
    return text + "]}";
  };
  struct Case {
    const char* name;
    std::vector<std::string> streams;
    std::string counts;
    std::uint32_t chosen;
  };
  // Worked examples: 76 against 75 is within a tenth, so the default flag picks index 2. 70
  // against 75 is also within a tenth, 7.5 frames, but neither is default, so the first wins. 75
  // against 25 is outside a tenth, so the most frames win over the default. The cover's 900
  // packets are ignored.
  const Case cases[] = {
      {"a still marked default before the movie", {still, movie, audio}, counts({{0, 5}, {1, 75}}), 1},
      {"two movies alike, the second default", {movie, other_movie}, counts({{1, 75}, {2, 75}}), 2},
      {"two movies a frame apart, the shorter default", {movie, other_movie}, counts({{1, 76}, {2, 75}}), 2},
      {"two movies within a tenth, neither default", {movie, plain_movie}, counts({{1, 70}, {2, 75}}), 1},
      {"a default movie of a third the frames", {movie, other_movie}, counts({{1, 75}, {2, 25}}), 1},
      {"a cover of more packets", {cover, movie, other_movie}, counts({{0, 900}, {1, 75}, {2, 75}}), 2},
      // Not every candidate counted: the report's own rule, which takes the still for a movie.
      {"a count missing", {still, movie}, counts({{1, 75}}), 0},
      {"an unreadable count", {still, movie}, R"({"streams": [{"index": 0, "nb_read_packets": "N/A"}]})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = R"({"streams": [)";
    for (std::size_t i = 0; i < c.streams.size(); ++i) text += (i ? "," : "") + c.streams[i];
    // Each file's duration equals the still's reported 3.029 s, so the report's lengths alone
    // cannot tell the still from the movie.
    auto r = read_ffprobe_report(text + R"(], "format": {"duration": "3.029000"}})");
    ASSERT_TRUE(r) << r.error();
    // Counts must be attached to the streams before the record is built; built reads them from
    // r->streams.
    read_packet_counts(c.counts, r->streams);
    EXPECT_EQ(built(*r).videoStream, c.chosen);
  }
}

// The length is the content's own: a file whose first packet comes at 10 s (MP4) or 7.477 s
// (Matroska) counts its duration from 0. A negative start is priming, not content.
TEST(FfprobeReportTest, DurationIsTheContentsOwnLength) {
  struct Case {
    const char* format;
    std::optional<double> duration;
  };
  // The start time is subtracted when it lies between 0 and the duration, for example 14 -
  // 9.976009. A start past the duration leaves the duration as it stands, and a negative start is
  // not added back. A start given as a number instead of a string is ignored, and the array form
  // of the format (duration, size, format_name) carries no start.
  const Case cases[] = {
      {R"({"duration": "14.000000", "start_time": "9.976009"})", 14.0 - 9.976009},
      {R"({"duration": "11.500000", "start_time": "7.477000"})", 11.5 - 7.477},
      {R"({"duration": "4.000000", "start_time": "0.000000"})", 4.0},
      {R"({"duration": "4.008000", "start_time": "-0.007000"})", 4.008},
      {R"({"duration": "4.000000"})", 4.0},
      {R"({"duration": "4.000000", "start_time": "10.000000"})", 4.0},  // already a length
      {R"({"duration": "4.000000", "start_time": "N/A"})", 4.0},
      {R"({"duration": "14.000000", "start_time": 10})", 14.0},  // not FFprobe's form: unknown
      {R"({"duration": "N/A", "start_time": "10.000000"})", std::nullopt},
      {R"(["14.000000", "1", "mov,mp4"])", 14.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // Each format is wrapped in a report with one bare video stream, so only the duration logic
    // decides the result.
    auto r = read_ffprobe_report(std::string(R"({"streams": [{"codec_type": "video"}], "format": )") + c.format + "}");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(built(*r).durationSecs, c.duration);
  }
}

// ---- real FFprobe -------------------------------------------------------------------------------
TEST(ProbeTest, EveryContainerWithAndWithoutAudio) {
  struct Case {
    const char* container;
    bool audio;
    const char* video_codec;
    const char* audio_codec;
    const char* format_name;
  };
  // Every clip used here measures about 2 s at 160x120 and 25 fps. formatName is FFprobe's own
  // format list, while container is the file's extension.
  const Case cases[] = {
      {"mp4", true, "h264", "aac", "mov,mp4,m4a,3gp,3g2,mj2"},
      {"mp4", false, "h264", nullptr, "mov,mp4,m4a,3gp,3g2,mj2"},
      {"mov", true, "h264", "aac", "mov,mp4,m4a,3gp,3g2,mj2"},
      {"mov", false, "h264", nullptr, "mov,mp4,m4a,3gp,3g2,mj2"},
      {"mkv", true, "h264", "aac", "matroska,webm"},
      {"mkv", false, "h264", nullptr, "matroska,webm"},
      {"webm", true, "vp9", "opus", "matroska,webm"},
      {"webm", false, "vp9", nullptr, "matroska,webm"},
      {"avi", true, "mpeg4", "mp3", "avi"},
      {"avi", false, "mpeg4", nullptr, "avi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.container) + (c.audio ? " with audio" : " without audio"));
    // testing::clip supplies a clip of the given container, with or without an audio track.
    fs::path clip = testing::clip({c.container, c.audio});
    auto r = probe(clip.string());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->path, clip.string());
    EXPECT_EQ(r->fileName, clip.filename().string());
    EXPECT_EQ(r->fileSizeBytes, fs::file_size(clip));
    ASSERT_TRUE(r->durationSecs);
    EXPECT_NEAR(*r->durationSecs, 2.0, 0.1);
    EXPECT_EQ(r->width, 160u);
    EXPECT_EQ(r->height, 120u);
    EXPECT_EQ(r->frameRate, 25.0);
    EXPECT_TRUE(r->hasVideo);
    EXPECT_EQ(r->hasAudio, c.audio);
    EXPECT_EQ(r->container, c.container);
    EXPECT_EQ(r->videoCodec, c.video_codec);
    EXPECT_EQ(r->audioCodec, c.audio_codec ? std::optional<std::string>(c.audio_codec) : std::nullopt);
    EXPECT_EQ(r->formatName, c.format_name);
  }
}

TEST(ProbeTest, FailuresEachWithItsMessage) {
  // The directory holds one file for each refusal, plus two content-and-extension mismatches that
  // behave differently.
  TempDir dir("probe-failures");
  fs::create_directory(dir / "folder.mp4");
  testing::write_file(dir / "notes.txt", "hello");
  testing::write_file(dir / "noise.mp4", testing::noise(64 * 1024, 7));
  fs::copy_file(testing::audio_only_clip(), dir / "tone.mp4");
  fs::copy_file(testing::clip({"avi", true}), dir / "avi-inside.mp4");
  fs::copy_file(testing::clip({"mkv", true}), dir / "upper.MOV");
  fs::copy_file(testing::clip({"avi", false}), dir / "avi-inside.webm");

  struct Case {
    std::string path;
    std::string message;
  };
  // A missing .txt file reports "does not exist", not "unsupported", so existence is checked
  // before the extension. AVI content under an .mp4 or .webm name is refused, while Matroska
  // content under .MOV is accepted below.
  const Case cases[] = {
      {(dir / "missing.mp4").string(), "That file does not exist."},
      {(dir / "missing.txt").string(), "That file does not exist."},
      {(dir / "folder.mp4").string(), "Please choose a video file."},
      {(dir / "notes.txt").string(), "Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version."},
      {(dir / "noise.mp4").string(), kUnreadable},
      {(dir / "tone.mp4").string(), kNoVideo},
      {(dir / "avi-inside.mp4").string(), "This file does not look like a mp4 video. Supported: MP4, M4V, MOV, MKV, WebM, AVI."},
      {(dir / "avi-inside.webm").string(), "This file does not look like a webm video. Supported: MP4, M4V, MOV, MKV, WebM, AVI."},
  };
  // Captures log output while the probes run, so the lines can be checked after the loop.
  testing::LogCapture logs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = probe(c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), core::JobError::failed(c.message));
  }
  const char* target = "vola_kesti_lib::media::ffprobe";
  // The mismatch warning is logged even though that probe then fails.
  EXPECT_TRUE(logs.has("WARN", target, "format_name mismatch ext=mp4 format_name=avi"));
  bool failed_logged = false;
  // The error line is matched in two parts, because the full path of the file sits between the
  // prefix and FFprobe's text.
  for (const std::string& line : logs.lines())
    failed_logged |= line.find("[ERROR][vola_kesti_lib::media::ffprobe] ffprobe failed: ") != std::string::npos &&
                     line.find("noise.mp4: Invalid data found when processing input") != std::string::npos;
  EXPECT_TRUE(failed_logged);

  // Matroska content under a QuickTime name: a warning in the log, and inspection succeeds.
  auto warned = probe((dir / "upper.MOV").string());
  ASSERT_TRUE(warned) << warned.error().message;
  EXPECT_TRUE(logs.has("WARN", target, "format_name mismatch ext=mov format_name=matroska,webm"));
  EXPECT_EQ(warned->container, "mov");
  EXPECT_EQ(warned->formatName, "matroska,webm");
}

// Names that start with "-" or contain "concat:" must reach FFprobe as plain relative file names.
// The working directory is changed so the bare names resolve, and it is restored before any
// ASSERT, because a failing ASSERT returns early and would leave it changed.
TEST(ProbeTest, NamesThatLookLikeOptionsOrProtocolsAreFiles) {
  TempDir dir("probe-names");
  fs::copy_file(testing::clip({"mp4", true}), dir / "-i.mp4");
  fs::copy_file(testing::clip({"mp4", false}), dir / "concat:a.mp4|b.mp4");
  fs::copy_file(testing::clip({"mp4", true}), dir / "a.mp4");
  fs::copy_file(testing::clip({"mp4", true}), dir / "b.mp4");
  fs::path before = fs::current_path();
  fs::current_path(dir.path());
  auto dash = probe("-i.mp4");
  auto concat = probe("concat:a.mp4|b.mp4");
  fs::current_path(before);
  ASSERT_TRUE(dash) << dash.error().message;
  EXPECT_EQ(dash->path, "-i.mp4");
  EXPECT_TRUE(dash->hasAudio);
  ASSERT_TRUE(concat) << concat.error().message;
  EXPECT_EQ(concat->fileName, "concat:a.mp4|b.mp4");
  EXPECT_FALSE(concat->hasAudio);  // the file itself, not a and b joined
  // About 2 s, the length of the one file, which rules out a join of a.mp4 and b.mp4.
  EXPECT_NEAR(*concat->durationSecs, 2.0, 0.1);
}

// Runs a copy of the helper executable from `dir` (beside the sidecars placed there) and answers
// what its inspection of `path` answered.
core::json::Json probe_seen_from(const fs::path& dir, const fs::path& path) {
  // The copy overwrites any earlier one, because a single directory can be used for more than one
  // call.
  fs::path exe = dir / "probe-helper";
  fs::copy_file(VK_SIDECAR_PROBE_EXE, exe, fs::copy_options::overwrite_existing);
  auto r = platform::run_capture(exe, {"probe", path.string()});
  // A failed run adds a test failure and parses "null", so the caller's field checks fail instead
  // of crashing.
  EXPECT_TRUE(r && r->status.success());
  return core::json::Json::parse(r ? r->out : "null");
}

TEST(ProbeTest, LoaderFailureOfFfprobeCarriesTheCutDetail) {
  TempDir dir("probe-loader");
  // The real ffmpeg is linked in, so only ffprobe misbehaves.
  fs::create_symlink(VK_FFMPEG_EXE, dir / "ffmpeg");
  // Answers "-version" but fails to load for real work, as a broken install does.
  testing::write_script(dir / "ffprobe",
                        "[ \"$1\" = -version ] && exit 0\n"
                        "printf '  ffprobe: error while loading shared libraries: libavdevice.so.59: cannot open '"
                        " >&2\n"
                        "head -c 1000 /dev/zero | tr '\\0' 'x' >&2\n"
                        "exit 1");
  // The script prints two leading spaces, a loader message and 1000 filler characters to stderr,
  // then exits with 1.
  core::json::Json r = probe_seen_from(dir.path(), testing::clip({"mp4", true}));
  ASSERT_EQ(r["ok"], false);
  const std::string head = "ffprobe: error while loading shared libraries: libavdevice.so.59: cannot open ";
  EXPECT_EQ(r["error"]["code"], "failed");
  EXPECT_EQ(r["error"]["message"], kToolsFailed);
  // The technical detail has its leading spaces trimmed and is cut to 800 characters (the loader
  // text, then filler up to 800), followed by an ellipsis. Meanwhile the user sees only the
  // reinstall message.
  EXPECT_EQ(r["error"]["technical"], head + std::string(800 - head.size(), 'x') + "\u2026");
}

TEST(ProbeTest, SidecarStates) {
  const fs::path clip = testing::clip({"mp4", true});
  struct Case {
    const char* name;
    void (*arrange)(const fs::path& dir);
    bool ok;
    const char* message;
  };
  // A failing -version check means the tools failed. Any other stderr text means the file could
  // not be read. Trailing data after the report means the report could not be parsed. A broken
  // ffmpeg does not affect a probe.
  const Case cases[] = {
      {"ffprobe exits 1 for -version",
       [](const fs::path& d) {
         fs::create_symlink(VK_FFMPEG_EXE, d / "ffmpeg");
         testing::write_script(d / "ffprobe", "exit 1");
       },
       false, kToolsFailed},
      {"ffprobe fails with another text",
       [](const fs::path& d) {
         fs::create_symlink(VK_FFMPEG_EXE, d / "ffmpeg");
         testing::write_script(d / "ffprobe", "[ \"$1\" = -version ] && exit 0\necho 'moov atom not found' >&2\nexit 1");
       },
       false, kUnreadable},
      {"ffprobe writes something that is not a report",
       [](const fs::path& d) {
         fs::create_symlink(VK_FFMPEG_EXE, d / "ffmpeg");
         testing::write_script(d / "ffprobe", "[ \"$1\" = -version ] && exit 0\necho '{\"streams\":[]} {}'");
       },
       false, kParse},
      {"ffprobe stops being startable after -version",
       [](const fs::path& d) {
         fs::create_symlink(VK_FFMPEG_EXE, d / "ffmpeg");
         // The script removes its own execute permission during the -version run, so the check
         // passes and the later start fails.
         testing::write_script(d / "ffprobe", "[ \"$1\" = -version ] && chmod a-x \"$0\"; exit 0");
       },
       false, "Could not start FFprobe on this device."},
      {"ffmpeg broken, ffprobe fine",
       [](const fs::path& d) {
         testing::write_script(d / "ffmpeg", "exit 3");
         fs::create_symlink(VK_FFPROBE_EXE, d / "ffprobe");
       },
       true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("probe-sidecars");
    // Each case gets a fresh directory, so sidecars from one case never leak into the next.
    c.arrange(dir.path());
    core::json::Json r = probe_seen_from(dir.path(), clip);
    ASSERT_EQ(r["ok"], c.ok);
    if (c.ok) {
      EXPECT_EQ(r["value"]["width"], 160);
    } else {
      EXPECT_EQ(r["error"]["message"], c.message);
      // Unlike the loader failure above, these failures carry no technical detail.
      EXPECT_TRUE(r["error"]["technical"].is_null());
    }
  }
}

TEST(ProbeTest, UnsupportedFileStartsNoProgram) {
  TempDir dir("probe-no-start");
  // Each stub appends its name to a "started" file beside it, so any launch leaves a trace on
  // disk.
  testing::write_script(dir / "ffmpeg", "echo ffmpeg >> \"$(dirname \"$0\")/started\"");
  testing::write_script(dir / "ffprobe", "echo ffprobe >> \"$(dirname \"$0\")/started\"");
  testing::write_file(dir / "clip.wmv", "not looked at");
  core::json::Json r = probe_seen_from(dir.path(), dir / "clip.wmv");
  EXPECT_EQ(r["error"]["message"], "Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version.");
  // The .wmv extension is refused before either sidecar is run.
  EXPECT_FALSE(fs::exists(dir / "started"));
  // The same sidecars do run for a supported file (so the check above can see a start).
  probe_seen_from(dir.path(), testing::clip({"mp4", true}));
  EXPECT_TRUE(fs::exists(dir / "started"));
}

}  // namespace
}  // namespace vk::media
