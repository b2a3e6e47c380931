// Sources whose tracks are not the plain one-movie-from-zero kind: a still picture stored before the
// movie, and content that starts late. Real files made with FFmpeg, inspected and exported.
#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include "core/text.hpp"
#include "media/export_run.hpp"
#include "media/ffprobe.hpp"
#include "media/test_support.hpp"
#include "support.hpp"

namespace vk::media {
namespace {
namespace fs = std::filesystem;
using namespace process_testing;
using testing::TempDir;

ProcessRequest request_for(const fs::path& input, double speed) {
  ProcessRequest r;
  r.inputPath = input.string();
  r.speed = speed;
  r.preservePitch = true;
  return r;
}


void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-v", "error", "-y"});
  auto made = platform::run_capture(kFfmpeg, args);
  ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
}

// The video streams of a file, with the frames each holds (counted by decoding them).
struct VideoTrack {
  int width = 0, height = 0;
  long frames = -1;
};
std::vector<VideoTrack> video_tracks(const fs::path& file) {
  auto r = platform::run_capture(kFfprobe, {"-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                                            "stream=width,height,nb_read_frames", "-of", "json", file.string()});
  std::vector<VideoTrack> out;
  if (!r || !r->status.success()) return out;
  const auto report = nlohmann::json::parse(r->out, nullptr, false);
  if (report.is_discarded() || !report.contains("streams")) return out;
  for (const auto& s : report["streams"])
    out.push_back({s.value("width", 0), s.value("height", 0),
                   s.contains("nb_read_frames") ? std::stol(s["nb_read_frames"].get<std::string>()) : -1});
  return out;
}

// The movie: 160x120 at 25 fps for 4 s with a tone. Each source below holds it beside a picture.
class SourceTracks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>("source-tracks");
    const fs::path d = dir_->path();
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
            "yuv420p", "-c:a", "aac", (d / "movie.mp4").string()});
    ffmpeg({"-i", (d / "movie.mp4").string(), "-c", "copy", (d / "movie.mkv").string()});
    ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=200x200", "-frames:v", "1", (d / "still.png").string()});
    ffmpeg({"-f", "lavfi", "-i", "color=c=blue:size=640x480", "-frames:v", "1", (d / "big still.png").string()});
    ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=200x200:rate=25", "-frames:v", "2", "-c:v", "mjpeg",
            (d / "two frames.mkv").string()});
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static fs::path at(const std::string& name) { return dir_->path() / name; }
  static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> SourceTracks::dir_;

// A one-frame still or a two-frame picture stored before the movie, flagged as a cover or not, at
// any size, in MP4 or Matroska (also written to a pipe, which leaves it no lengths), is neither
// described nor exported: each export holds the movie alone, as an export of the movie by itself
// does (size, frame count and length), at 2x and at 4x.
struct PictureSource {
  std::string name;
  std::string reference;  // the movie alone, in the same container
  std::string picture;    // stored before the movie; none for the movie alone
  std::string codec;      // of the picture
  bool cover = false;
  bool piped = false;  // Matroska written to a pipe: no lengths, so neither has the file
};

void PrintTo(const PictureSource& s, std::ostream* os) { *os << s.name; }

std::vector<PictureSource> picture_sources() {
  return {
      {"cover first.mp4", "movie.mp4", "still.png", "mjpeg", true},
      {"still first.mp4", "movie.mp4", "still.png", "mjpeg"},
      {"still first.mkv", "movie.mkv", "still.png", "png"},
      {"big still first.mp4", "movie.mp4", "big still.png", "mjpeg"},
      {"big still first.mkv", "movie.mkv", "big still.png", "png"},
      {"two frames first.mp4", "movie.mp4", "two frames.mkv", "mjpeg"},
      {"two frames first.mkv", "movie.mkv", "two frames.mkv", "mjpeg"},
      {"piped still first.mkv", "movie.mkv", "still.png", "png", false, true},
  };
}

class PictureFirst : public SourceTracks, public ::testing::WithParamInterface<PictureSource> {};

// One source per test, so that CTest runs them side by side; each compares with the movie alone in
// the same container, exported first.
TEST_P(PictureFirst, IsNotTheMovie) {
  using Source = PictureSource;
  TempDir out("source-tracks-out");
  auto manager = std::make_shared<ProcessManager>();
  std::map<std::string, std::map<double, fs::path>> references;
  // Each source on its own: a failed check ends that source's checks only.
  auto check = [&](const Source& source) {
    SCOPED_TRACE(source.name);
    fs::path input = at(source.reference);
    if (!source.picture.empty()) {
      input = out.path() / source.name;
      std::vector<std::string> args = {"-i", at(source.picture).string(), "-i", at("movie.mp4").string(), "-map", "0:0",
                                       "-map", "1:0", "-map", "1:1", "-c:v:0", source.codec, "-c:v:1", "copy", "-c:a", "copy"};
      if (source.cover) args.insert(args.end(), {"-disposition:v:0", "attached_pic"});
      if (source.piped) {
        args.insert(args.begin(), {"-v", "error"});
        args.insert(args.end(), {"-f", "matroska", "pipe:1"});
        auto piped = platform::run_capture(kFfmpeg, args);
        ASSERT_TRUE(piped && piped->status.success()) << (piped ? piped->err : piped.error());
        testing::write_file(input, piped->out);
      } else {
        args.push_back(input.string());
        ffmpeg(args);
      }
      if (source.cover) move_user_data_first(input);
      // The fixture is what it claims: the picture is the first video stream FFprobe reads.
      const auto tracks = video_tracks(input);
      ASSERT_EQ(tracks.size(), 2u);
      EXPECT_NE(tracks[0].width, 160);
      EXPECT_LE(tracks[0].frames, 2);
      EXPECT_EQ(tracks[1].frames, 100);
    }

    auto info = probe(input.string());
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->width, 160u);
    EXPECT_EQ(info->height, 120u);
    EXPECT_EQ(info->videoCodec, "h264");
    EXPECT_EQ(info->frameRate, 25.0);
    EXPECT_TRUE(info->hasAudio);
    if (source.piped) {
      EXPECT_FALSE(info->durationSecs) << "the fixture has no length";
    } else {
      ASSERT_TRUE(info->durationSecs);
      EXPECT_NEAR(*info->durationSecs, 4.0, 0.1);
    }

    for (double speed : {2.0, 4.0}) {
      SCOPED_TRACE(core::json::plain_number(speed) + "x");
      auto r = run_export(std::make_shared<core::RecordingAppHandle>("", ""), manager, request_for(input, speed));
      ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
      const fs::path got = r->outputPath;
      if (source.picture.empty()) {
        references[source.reference][speed] = got;
        continue;
      }
      ASSERT_TRUE(references[source.reference].count(speed)) << "the movie alone was exported";
      const fs::path want = references[source.reference][speed];
      const auto got_video = video_tracks(got);
      const auto want_video = video_tracks(want);
      ASSERT_EQ(got_video.size(), 1u);
      ASSERT_EQ(want_video.size(), 1u);
      EXPECT_EQ(got_video[0].width, 160);
      EXPECT_EQ(got_video[0].height, 120);
      EXPECT_EQ(got_video[0].frames, want_video[0].frames);
      EXPECT_NEAR(got_video[0].frames, 100 / speed, 1);
      const Layout got_layout = layout_of(got), want_layout = layout_of(want);
      ASSERT_TRUE(got_layout.first("video") && got_layout.first("audio") && want_layout.first("video"));
      EXPECT_NEAR(got_layout.first("video")->length(), want_layout.first("video")->length(), 0.05);
      EXPECT_NEAR(got_layout.first("video")->length(), 4 / speed, 0.1);
      if (source.piped) continue;
      ASSERT_TRUE(r->durationSecs);
      EXPECT_NEAR(*r->durationSecs, 4 / speed, 0.05);
    }
  };
  check(Source{"movie alone" + fs::path(GetParam().reference).extension().string(), GetParam().reference, "", ""});
  check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Sources, PictureFirst, ::testing::ValuesIn(picture_sources()), [](const auto& info) {
  std::string name;
  for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

// Sources of several video tracks, each a real x264 track: the export and the inspection take the
// movie, the track with the most frames, whatever lengths FFprobe guesses for the others (a one-block
// Matroska still is given the file's), and between movies alike the one marked default.
struct Track {
  int width = 0, height = 0;
  std::string rate;  // frames per second, as lavfi takes it
  int frames = 0;
  std::optional<bool> default_track = std::nullopt;  // left to the muxer when unset
};
struct TracksSource {
  std::string name;  // the file's name; its extension is the container
  std::vector<Track> video;
  double sound_secs = 0;
  std::size_t movie = 0;  // which of `video` is the movie
};

void PrintTo(const TracksSource& s, std::ostream* os) { *os << s.name; }

std::vector<TracksSource> tracks_sources() {
  const Track movie{320, 240, "25", 75};
  auto still = [](int frames) { return Track{160, 120, "4", frames}; };
  return {
      {"one-frame still first.mkv", {still(1), movie}, 3, 1},
      {"two-frame still first.mkv", {still(2), movie}, 3, 1},
      {"five-frame still first.mkv", {still(5), movie}, 3, 1},
      {"five-frame still first.mp4", {still(5), movie}, 3, 1},
      {"five-frame still first.mov", {still(5), movie}, 3, 1},
      // Two frames 1.5 s apart: as long as the movie.
      {"still over the whole file.mp4", {Track{160, 120, "2/3", 2}, movie}, 3, 1},
      // The movie lasts a quarter of the sound; FFprobe gives the one-frame picture after it the file's length.
      {"short movie then a picture.mkv", {Track{320, 240, "25", 25}, Track{640, 480, "25", 1}}, 4, 0},
      {"two movies, the second default.mkv",
       {Track{320, 240, "25", 75, false}, Track{640, 480, "25", 75, true}}, 3, 1},
  };
}

class MovieAmongTracks : public SourceTracks, public ::testing::WithParamInterface<TracksSource> {};

TEST_P(MovieAmongTracks, IsTheOneExportedAndDescribed) {
  const TracksSource& source = GetParam();
  TempDir out("movie-tracks-out");
  const fs::path d = out.path();
  std::vector<std::string> mux;
  for (std::size_t i = 0; i < source.video.size(); ++i) {
    const Track& t = source.video[i];
    const fs::path track = d / ("track" + std::to_string(i) + ".mkv");
    ffmpeg({"-f", "lavfi", "-i",
            "testsrc2=size=" + std::to_string(t.width) + "x" + std::to_string(t.height) + ":rate=" + t.rate,
            "-frames:v", std::to_string(t.frames), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
            track.string()});
    mux.insert(mux.end(), {"-i", track.string()});
  }
  const fs::path sound = d / "sound.mka";
  ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + core::json::plain_number(source.sound_secs),
          "-c:a", "aac", sound.string()});
  mux.insert(mux.end(), {"-i", sound.string()});
  for (std::size_t i = 0; i <= source.video.size(); ++i) mux.insert(mux.end(), {"-map", std::to_string(i) + ":0"});
  mux.insert(mux.end(), {"-c", "copy"});
  for (std::size_t i = 0; i < source.video.size(); ++i)
    if (source.video[i].default_track)
      mux.insert(mux.end(), {"-disposition:v:" + std::to_string(i), *source.video[i].default_track ? "default" : "0"});
  const fs::path input = d / source.name;
  mux.push_back(input.string());
  ffmpeg(mux);
  if (HasFatalFailure()) return;
  // The fixture is what it claims: its video tracks in order, with their frames.
  const auto tracks = video_tracks(input);
  ASSERT_EQ(tracks.size(), source.video.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    EXPECT_EQ(tracks[i].width, source.video[i].width);
    EXPECT_EQ(tracks[i].frames, source.video[i].frames);
  }
  const Track& movie = source.video[source.movie];

  auto info = probe(input.string());
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->width, static_cast<std::uint32_t>(movie.width));
  EXPECT_EQ(info->height, static_cast<std::uint32_t>(movie.height));
  EXPECT_EQ(info->frameRate, 25.0);
  EXPECT_TRUE(info->hasAudio);

  auto manager = std::make_shared<ProcessManager>();
  for (double speed : {1.0, 2.0}) {
    SCOPED_TRACE(core::json::plain_number(speed) + "x");
    auto r = run_export(std::make_shared<core::RecordingAppHandle>("", ""), manager, request_for(input, speed));
    ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
    const auto got = video_tracks(r->outputPath);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].width, movie.width);
    EXPECT_EQ(got[0].height, movie.height);
    if (speed == 1.0)
      EXPECT_EQ(got[0].frames, movie.frames);
    else
      EXPECT_NEAR(got[0].frames, movie.frames / speed, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, MovieAmongTracks, ::testing::ValuesIn(tracks_sources()), [](const auto& info) {
  std::string name;
  for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

// Of two audio tracks that neither is marked default, the export keeps the first, as a player
// plays it and the inspection describes it, even when the second has more channels.
TEST_F(SourceTracks, OfTwoUnmarkedSoundsTheFirstIsKept) {
  TempDir out("two-sounds-out");
  const fs::path input = out.path() / "two sounds.mkv";
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=48000:duration=2", "-f", "lavfi", "-i",
          "sine=frequency=880:sample_rate=48000:duration=2,pan=stereo|c0=c0|c1=c0", "-map", "0", "-map", "1", "-map", "2",
          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-disposition:a", "0",
          input.string()});
  auto channels = [](const fs::path& file) {
    std::vector<int> found;
    auto r = platform::run_capture(kFfprobe, {"-v", "error", "-select_streams", "a", "-show_entries",
                                              "stream=channels:stream_disposition=default", "-of", "json", file.string()});
    if (!r || !r->status.success()) return found;
    const auto report = nlohmann::json::parse(r->out, nullptr, false);
    if (report.is_discarded() || !report.contains("streams")) return found;
    for (const auto& s : report["streams"]) {
      EXPECT_EQ(s["disposition"].value("default", -1), 0) << file;
      found.push_back(s.value("channels", 0));
    }
    return found;
  };
  ASSERT_EQ(channels(input), (std::vector<int>{1, 2})) << "the fixture: mono, then stereo, neither default";

  auto info = probe(input.string());
  ASSERT_TRUE(info) << info.error().message;
  auto r = run_export(std::make_shared<core::RecordingAppHandle>("", ""), std::make_shared<ProcessManager>(),
                      request_for(input, 1));
  ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
  auto got = platform::run_capture(kFfprobe, {"-v", "error", "-select_streams", "a", "-show_entries", "stream=channels",
                                              "-of", "csv=p=0", r->outputPath});
  ASSERT_TRUE(got && got->status.success());
  EXPECT_EQ(core::text::trim(got->out), "1") << "the first, mono track";
}

// A source whose content starts late (a cut-out clip, a stream recording) is as long as its
// content: inspection says so, the export's answer matches the file it wrote, and progress runs
// up to the end instead of stopping at start/duration and jumping to 100.
TEST_F(SourceTracks, ContentThatStartsLateIsAsLongAsItsContent) {
  struct Source {
    std::string name;
    std::string offset;
  };
  const Source sources[] = {{"ten seconds in.mp4", "10"}, {"seven and a half seconds in.mkv", "7.5"}};
  TempDir out("late-start-out");
  auto manager = std::make_shared<ProcessManager>();
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    const fs::path input = out.path() / source.name;
    ffmpeg({"-i", at("movie.mp4").string(), "-c:v", "copy", "-c:a", "copy", "-output_ts_offset", source.offset,
            input.string()});
    const Layout layout = layout_of(input);
    ASSERT_TRUE(layout.first("video") && layout.format_duration);
    ASSERT_NEAR(layout.first("video")->start, std::stod(source.offset), 0.05) << "the fixture starts late";
    ASSERT_GT(*layout.format_duration, std::stod(source.offset)) << "and FFprobe counts its duration from 0";

    auto info = probe(input.string());
    ASSERT_TRUE(info) << info.error().message;
    ASSERT_TRUE(info->durationSecs);
    EXPECT_NEAR(*info->durationSecs, 4.0, 0.05);

    auto app = std::make_shared<core::RecordingAppHandle>("", "");
    auto r = run_export(app, manager, request_for(input, 2));
    ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
    const Layout got = layout_of(r->outputPath);
    ASSERT_TRUE(got.format_duration);
    EXPECT_NEAR(*got.format_duration, 2.0, 0.05);
    ASSERT_TRUE(r->durationSecs);
    EXPECT_NEAR(*r->durationSecs, *got.format_duration, 0.05) << "the answer is the file's length";

    // FFmpeg's last report of its output time comes at the end of the file: it reads near 100.
    const auto events = progress_events(*app);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "completed");
    double last = 0, last_encoding = -1;
    for (const auto& e : events) {
      if (e["percent"].is_null()) continue;
      const double p = e["percent"].get<double>();
      EXPECT_GE(p, last) << "progress never goes back";
      last = p;
      if (e["message"] == "Encoding video\u2026") last_encoding = p;
    }
    EXPECT_GE(last_encoding, 95.0) << "the last running progress before the end";
  }
}

}  // namespace
}  // namespace vk::media
