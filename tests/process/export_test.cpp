// Real exports with the FFmpeg sidecars beside this test binary.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>

#include "core/text.hpp"
#include "media/process_manager_testing.hpp"
#include "media/export_run.hpp"
#include "media/ffprobe.hpp"
#include "media/test_support.hpp"
#include "clips.hpp"
#include "support.hpp"

namespace vk::media {
namespace {
namespace fs = std::filesystem;
using namespace process_testing;
using testing::TempDir;

std::shared_ptr<core::RecordingAppHandle> recorder() { return std::make_shared<core::RecordingAppHandle>("", ""); }

ProcessRequest request_for(const fs::path& input, double speed, bool pitch, std::optional<fs::path> out = {}) {
  ProcessRequest r;
  r.inputPath = input.string();
  r.speed = speed;
  r.preservePitch = pitch;
  if (out) r.outputDir = out->string();
  return r;
}

// starting(0) → processing(1) → processing… → completed(100); never down, never past 99 early.
void expect_event_road(const std::vector<core::json::Json>& events, const std::string& input) {
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["status"], "starting");
  EXPECT_EQ(events.front()["percent"], 0.0);
  EXPECT_EQ(events.front()["message"], "Preparing export\u2026");
  EXPECT_EQ(events[1]["status"], "processing");
  EXPECT_EQ(events[1]["percent"], 1.0);
  EXPECT_EQ(events.back()["status"], "completed");
  EXPECT_EQ(events.back()["percent"], 100.0);
  EXPECT_EQ(events.back()["message"], "Export complete.");
  EXPECT_EQ(events.back()["etaSecs"], 0);
  double last = -1;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["inputPath"], input);
    if (i > 0 && i + 1 < events.size()) {
      EXPECT_EQ(events[i]["status"], "processing");
    }
    double p = events[i]["percent"].get<double>();
    EXPECT_GE(p, last) << "event " << i;
    if (i + 1 < events.size()) {
      EXPECT_LE(p, 99.0);
    }
    last = p;
  }
}

class Exports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>("exports");
    for (const char* ext : {"mp4", "mkv"}) make_clip(dir_->path() / (std::string("clip.") + ext), 2);
    make_clip(dir_->path() / "silent.mp4", 2, false);
    make_clip(dir_->path() / "long.mkv", 40, true, "640x360");
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> Exports::dir_;

// Each container on its own, so that CTest runs them side by side.
class EveryContainer : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryContainer, EverySpeedAndPitch) {
  const std::string ext = GetParam();
  struct Case {
    double speed;
    std::string label;
    bool pitch;
  };
  std::vector<Case> cases;
  for (auto [speed, label] : {std::pair{0.25, "0.25"}, {1.5, "1.5"}, {4.0, "4"}})
    for (bool pitch : {true, false}) cases.push_back({speed, label, pitch});

  TempDir dir("every-container");
  const fs::path input = dir / ("clip." + ext);
  make_clip(input, 2);
  fs::create_directories(dir / "kept");
  fs::create_directories(dir / "shifted");
  auto manager = std::make_shared<ProcessManager>();
  on_four_threads(cases, [&](const Case& c) {
    SCOPED_TRACE(ext + " " + c.label + (c.pitch ? " pitch kept" : " pitch shifted"));
    fs::path out_dir = dir / (c.pitch ? "kept" : "shifted");
    auto app = recorder();
    auto r = run_export(app, manager, request_for(input, c.speed, c.pitch, out_dir));
    ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
    fs::path out = out_dir / ("clip-" + c.label + "x." + ext);
    EXPECT_EQ(r->outputPath, out.string());
    EXPECT_EQ(r->speed, c.speed);
    EXPECT_EQ(r->preservePitch, c.pitch);
    EXPECT_FALSE(fs::exists(out_dir / ("clip-" + c.label + "x.partial." + ext)));
    EXPECT_TRUE(decodes_cleanly(out));
    Streams in = inspect(input), got = inspect(out);
    ASSERT_TRUE(in.duration && got.duration);
    EXPECT_NEAR(*got.duration, *in.duration / c.speed, 0.1);
    ASSERT_TRUE(r->durationSecs);
    EXPECT_NEAR(*r->durationSecs, *in.duration / c.speed, 1e-9);
    EXPECT_TRUE(got.video);
    EXPECT_TRUE(got.audio);
    expect_event_road(progress_events(*app), input.string());
  });
  EXPECT_EQ(ProcessManagerTesting::registered(*manager), 0u);
}

INSTANTIATE_TEST_SUITE_P(Containers, EveryContainer, ::testing::Values("mp4", "mov", "mkv", "webm", "avi"),
                         [](const auto& info) { return info.param; });

TEST_F(Exports, ClipWithoutAudioBesideItsInput) {
  auto app = recorder();
  fs::path input = dir_->path() / "silent.mp4";
  auto r = run_export(app, std::make_shared<ProcessManager>(), request_for(input, 2, true));
  ASSERT_TRUE(r) << display_message(r.error());
  EXPECT_EQ(r->outputPath, (dir_->path() / "silent-2x.mp4").string());
  Streams got = inspect(dir_->path() / "silent-2x.mp4");
  EXPECT_TRUE(got.video);
  EXPECT_FALSE(got.audio);
  expect_event_road(progress_events(*app), input.string());
  // The same export again takes the numbered name; the first file stays.
  auto again = run_export(app, std::make_shared<ProcessManager>(), request_for(input, 2, true));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->outputPath, (dir_->path() / "silent-2x-1.mp4").string());
}

TEST_F(Exports, CancelEndsTheProcessGroupAndLeavesNothing) {
  TempDir out("cancel-out");
  auto app = recorder();
  auto manager = std::make_shared<ProcessManager>();
  fs::path input = dir_->path() / "long.mkv";
  auto running = std::async(std::launch::async, [&] { return run_export(app, manager, request_for(input, 0.25, true, out.path())); });
  ASSERT_TRUE(wait_until([&] { return ProcessManagerTesting::registered(*manager) == 1; }));
  ASSERT_TRUE(wait_until([&] { return has_bytes(out / "long-0.25x.partial.mkv"); }));
  ASSERT_FALSE(processes_mentioning(out.path().string()).empty());
  EXPECT_TRUE(manager->cancel_all());
  // Cancel kills and reaps the group itself: nothing of it is left once it answers.
  EXPECT_TRUE(processes_mentioning(out.path().string()).empty());
  auto r = running.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), core::JobError::cancelled());
  auto events = progress_events(*app);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "cancelled");
  EXPECT_EQ(events.back()["message"], "Export cancelled. Partial file removed.");
  EXPECT_TRUE(events.back()["percent"].is_null());
  EXPECT_TRUE(files_in(out.path()).empty());
  EXPECT_EQ(ProcessManagerTesting::registered(*manager), 0u);
}

// Closing the window ends the exports and waits for their runs (the function below is what the
// close runs before the process ends). Whatever step a run is at, the wait must not end while the
// run still owns a partial file or an FFmpeg: once it answers, the process is gone.
TEST_F(Exports, CloseAtEachStepLeavesNoPartialAndNoFfmpeg) {
  for (std::string step : {"reserved", "spawned", "removing"}) {
    SCOPED_TRACE(step);
    TempDir out("close-out");
    auto manager = std::make_shared<ProcessManager>();
    std::promise<void> arrived, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> spawned{false};
    ProcessManagerTesting::hold_at_steps(*manager, [&, released](std::string_view at) {
      if (at == "spawned") spawned = true;
      if (at == step) {
        arrived.set_value();
        released.wait();
      }
    });
    auto running = std::async(std::launch::async, [&] {
      return run_export(recorder(), manager, request_for(dir_->path() / "long.mkv", 0.25, true, out.path()));
    });
    if (step == "removing") {
      // The user's Cancel sends the run to its cleanup, where it is held.
      ASSERT_TRUE(wait_until([&] { return spawned.load(); }, std::chrono::seconds(60)));
      manager->cancel_all();
    }
    ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(files_in(out.path()).empty());  // the run holds its partial file
    // Held at this step, the run is not done: the close may not count it as settled.
    EXPECT_FALSE(manager->cancel_all_and_wait(std::chrono::milliseconds(0)));
    release.set_value();
    EXPECT_TRUE(manager->cancel_all_and_wait(std::chrono::seconds(60)));
    EXPECT_TRUE(files_in(out.path()).empty());
    EXPECT_TRUE(processes_mentioning(out.path().string()).empty());
    auto r = running.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), core::JobError::cancelled());
  }
}

TEST_F(Exports, NinthConcurrentExportIsBusy) {
  TempDir out("busy-out");
  auto manager = std::make_shared<ProcessManager>();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(manager->register_job(0, "p", "f"));
  auto app = recorder();
  auto r = run_export(app, manager, request_for(dir_->path() / "clip.mp4", 1.5, true, out.path()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), core::JobError::busy());
  EXPECT_TRUE(files_in(out.path()).empty());
  EXPECT_TRUE(processes_mentioning(out.path().string()).empty());
  EXPECT_EQ(ProcessManagerTesting::registered(*manager), 8u);
  // Refused before anything is reserved or started; the announced job still ends as failed.
  EXPECT_EQ(progress_events(*app).back()["status"], "failed");
}

TEST_F(Exports, DiskFullFailsAndLeavesNothing) {
  TempDir mount_point("tiny");
  auto mounted = platform::run_capture("/bin/mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", mount_point.path().string()});
  if (!mounted || !mounted->status.success())
    GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << (mounted ? mounted->err : mounted.error());
  auto app = recorder();
  auto r = run_export(app, std::make_shared<ProcessManager>(), request_for(dir_->path() / "clip.mp4", 0.25, true, mount_point.path()));
  auto left = files_in(mount_point.path());
  platform::run_capture("/bin/umount", {mount_point.path().string()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Not enough disk space to save the exported video.");
  // FFmpeg describes its input before it reports the error: the technical text keeps the report.
  EXPECT_NE(r.error().technical.value_or("").find("No space left on device"), std::string::npos)
      << r.error().technical.value_or("");
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(progress_events(*app).back()["status"], "failed");
  EXPECT_EQ(progress_events(*app).back()["message"], "Export failed.");
}

const std::string kPicture = "testsrc2=size=160x120:rate=25:duration=4";
// Shifting the pitch resamples the audio: whatever the source's rate, and whichever of two audio
// tracks FFmpeg takes, the sound keeps step with the picture.
TEST_F(Exports, ShiftedAudioKeepsStepWithThePictureAtEverySourceRate) {
  TempDir out("rates-out");
  struct Source {
    std::string name;
    std::vector<std::string> args;
  };
  // PCM: a coded format pads its last frame (0.128 s at 8 kHz), which would blur the comparison.
  std::vector<Source> sources;
  for (int rate : {8000, 44100, 48000, 96000})
    sources.push_back({"tone " + std::to_string(rate) + ".mov",
                       concat({{"-f", "lavfi", "-i", kPicture, "-f", "lavfi", "-i", tone(rate, "mono")}, kH264,
                               {"-c:a", "pcm_s16le"}})});
  // A first track of 8 kHz mono that is not the default and a default second one of 48 kHz stereo:
  // FFmpeg takes the second.
  sources.push_back({"two tracks.mkv",
                     concat({{"-f", "lavfi", "-i", kPicture, "-f", "lavfi", "-i", tone(8000, "mono"), "-f", "lavfi",
                              "-i", tone(48000, "stereo"), "-map", "0", "-map", "1", "-map", "2"},
                             kH264,
                             {"-c:a", "pcm_s16le", "-disposition:a:0", "0", "-disposition:a:1", "default"}})});
  auto manager = std::make_shared<ProcessManager>();
  for (const Source& source : sources) {
    const fs::path input = out / source.name;
    make_source(input, source.args);
    for (double speed : {0.5, 2.0}) {
      SCOPED_TRACE(source.name + " at " + core::json::plain_number(speed) + "x");
      auto r = run_export(recorder(), manager, request_for(input, speed, false));
      ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
      const Layout got = layout_of(r->outputPath);
      const Span* video = got.first("video");
      const Span* audio = got.first("audio");
      ASSERT_TRUE(video && audio);
      // The picture's length as the file stores it (MOV's packets carry no lengths of their own;
      // Matroska stores none for the stream).
      double picture = video->length();
      for (const StreamInfo& s : streams_of(r->outputPath)) {
        if (s.kind == "video" && s.duration > 0) picture = s.duration;
        if (s.kind == "audio") {
          EXPECT_EQ(s.sample_rate, 48000);
        }
      }
      EXPECT_NEAR(picture, 4 / speed, 0.15);
      EXPECT_NEAR(audio->length(), picture, 0.1);
    }
  }
}

// A track that starts after the picture moves with the speed on both audio paths, so sound and
// picture stay together.
TEST_F(Exports, LateAudioMovesWithTheSpeed) {
  TempDir out("late-out");
  const fs::path input = out / "late.mp4";
  make_source(input, concat({{"-f", "lavfi", "-i", kPicture, "-itsoffset", "1", "-f", "lavfi", "-i",
                              tone(48000, "stereo", 3)},
                             kH264,
                             {"-c:a", "aac"}}));
  const Layout source = layout_of(input);
  ASSERT_TRUE(source.first("audio"));
  const Span late = *source.first("audio");
  ASSERT_NEAR(late.start, 1.0, 0.05);
  auto manager = std::make_shared<ProcessManager>();
  for (double speed : {0.5, 2.0}) {
    std::optional<double> starts[2];
    for (bool pitch : {true, false}) {
      SCOPED_TRACE(core::json::plain_number(speed) + (pitch ? "x, pitch kept" : "x, pitch shifted"));
      auto r = run_export(recorder(), manager, request_for(input, speed, pitch));
      ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
      const Layout got = layout_of(r->outputPath);
      const Span* audio = got.first("audio");
      ASSERT_TRUE(audio);
      EXPECT_NEAR(audio->start, late.start / speed, 0.05);
      EXPECT_NEAR(audio->end, late.end / speed, 0.1);
      starts[pitch] = audio->start;
    }
    ASSERT_TRUE(starts[0] && starts[1]);
    EXPECT_NEAR(*starts[0], *starts[1], 0.03) << "both paths start the sound at the same time";
  }
}

// Only what the export re-times is written: chapters, subtitles and data tracks would keep their
// old times, and the file's own length with them.
TEST_F(Exports, ChaptersSubtitlesAndDataTracksAreLeftOut) {
  TempDir out("untimed-out");
  testing::write_file(out / "chapters.txt",
                      ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=One\n"
                      "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=4000\ntitle=Two\n");
  testing::write_file(out / "cues.srt", "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:03,000 --> 00:00:03,950\nBye\n");
  const std::vector<std::string> picture_and_tone = {"-f", "lavfi", "-i", kPicture, "-f", "lavfi", "-i",
                                                     tone(44100, "stereo", 3.9)};
  const fs::path chapters = out / "chapters.mp4", subtitles = out / "subtitles.mkv";
  make_source(chapters, concat({picture_and_tone,
                                {"-i", (out / "chapters.txt").string(), "-map", "0", "-map", "1", "-map_metadata", "2",
                                 "-map_chapters", "2"},
                                kH264,
                                {"-c:a", "aac"}}));
  make_source(subtitles, concat({picture_and_tone,
                                 {"-i", (out / "cues.srt").string(), "-map", "0", "-map", "1", "-map", "2"},
                                 kH264,
                                 {"-c:a", "pcm_s16le", "-c:s", "srt"}}));
  auto manager = std::make_shared<ProcessManager>();
  for (const fs::path& input : {chapters, subtitles}) {
    const Layout source = layout_of(input);
    ASSERT_TRUE(source.format_duration);
    ASSERT_GT(source.streams.size(), 2u) << "the source holds more than a picture and a sound";
    for (bool pitch : {true, false}) {
      SCOPED_TRACE(input.filename().string() + (pitch ? " pitch kept" : " pitch shifted"));
      auto r = run_export(recorder(), manager, request_for(input, 2, pitch));
      ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
      const Layout got = layout_of(r->outputPath);
      ASSERT_TRUE(got.format_duration);
      EXPECT_NEAR(*got.format_duration, *source.format_duration / 2, 0.2);
      EXPECT_EQ(got.chapters, 0u);
      std::vector<std::string> kinds;
      for (const Span& s : got.streams) kinds.push_back(s.kind);
      EXPECT_EQ(kinds, (std::vector<std::string>{"video", "audio"}));
    }
  }
}

// A name near the file system's limit still exports: the stem gives up what the speed and the
// partial name need.
TEST_F(Exports, NamesNearTheLengthLimitExport) {
  TempDir out("long-out");
  std::string emoji;
  for (int i = 0; i < 62; ++i) emoji += "\U0001F3A5";  // 248 bytes
  struct Case {
    std::string input;
    std::string expected;
  };
  std::string emoji_cut;
  for (int i = 0; i < 59; ++i) emoji_cut += "\U0001F3A5";  // 236 of the 238 bytes left at 1.5x
  const Case cases[] = {
      {std::string(246, 'n') + ".mp4", std::string(238, 'n') + "-1.5x.mp4"},  // a 250-byte name
      {emoji + ".mkv", emoji_cut + "-1.5x.mkv"},
  };
  auto manager = std::make_shared<ProcessManager>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const fs::path input = out / c.input;
    fs::copy_file(dir_->path() / ("clip" + fs::path(c.input).extension().string()), input);
    auto r = run_export(recorder(), manager, request_for(input, 1.5, true));
    ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
    EXPECT_EQ(r->outputPath, (out / c.expected).string());
    EXPECT_TRUE(decodes_cleanly(out / c.expected));
  }
  std::vector<std::string> names = files_in(out.path());
  std::vector<std::string> expected = {cases[0].input, cases[0].expected, cases[1].input, cases[1].expected};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);  // no partial file left behind
}

// A link at a name the export would take, even one that leads nowhere, is someone's entry: the
// export takes the next name and leaves the link as it was.
TEST_F(Exports, LinksAtTheOutputNamesAreTakenNames) {
  struct Case {
    const char* name;
    std::vector<const char*> links;  // each leads to a file that does not exist
    const char* expected;
  };
  const Case cases[] = {
      {"at the plain name", {"clip-2x.mp4"}, "clip-2x-1.mp4"},
      {"at the plain name's partial name", {"clip-2x.partial.mp4"}, "clip-2x-1.mp4"},
      {"at the plain name and the first numbered one's partial name", {"clip-2x.mp4", "clip-2x-1.partial.mp4"},
       "clip-2x-2.mp4"},
  };
  auto manager = std::make_shared<ProcessManager>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out("links-out");
    std::vector<std::string> expected_names = {c.expected};
    for (const char* link : c.links) {
      fs::create_symlink(out / "gone.mp4", out / link);
      expected_names.emplace_back(link);
    }
    auto r = run_export(recorder(), manager, request_for(dir_->path() / "clip.mp4", 2, true, out.path()));
    ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
    EXPECT_EQ(r->outputPath, (out / c.expected).string());
    EXPECT_TRUE(decodes_cleanly(out / c.expected));
    for (const char* link : c.links) {
      EXPECT_TRUE(fs::is_symlink(out / link)) << link;
      EXPECT_EQ(fs::read_symlink(out / link), out / "gone.mp4") << link;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "gone.mp4")));
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(files_in(out.path()), expected_names);  // nothing else left behind
  }
}

// libx264's 4:2:0 picture needs even sizes; VP9 keeps the odd ones.
TEST_F(Exports, OddFrameSizesExport) {
  TempDir out("odd-out");
  auto manager = std::make_shared<ProcessManager>();
  for (const char* ext : {"mp4", "mov", "mkv", "avi", "webm"}) {
    SCOPED_TRACE(ext);
    const fs::path input = out / (std::string("odd.") + ext);
    std::vector<std::string> args = {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=161x121:rate=25:duration=1",
                                     "-c:v", std::string(ext) == "webm" ? "libvpx-vp9" : "mpeg4", input.string()};
    auto made = platform::run_capture(kFfmpeg, args);
    ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
    auto r = run_export(recorder(), manager, request_for(input, 2, true));
    ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
    auto streams = streams_of(r->outputPath);
    ASSERT_EQ(streams.size(), 1u);
    const bool vp9 = std::string(ext) == "webm";
    EXPECT_EQ(streams[0].width, vp9 ? 161 : 160);
    EXPECT_EQ(streams[0].height, vp9 ? 121 : 120);
    EXPECT_TRUE(decodes_cleanly(r->outputPath));
  }
}

// Every output frame shows the source frame that the source shows at (output time x speed), give
// or take one output frame, and the picture ends with the sound. Times count from each file's
// first frame: a container may start both streams a little late (Matroska with AAC), alike.
// One source in one container per test, so that CTest runs them side by side.
struct MomentSource {
  std::string name;
  int rate;
  double secs;
  bool variable;
  std::string ext;
};

void PrintTo(const MomentSource& s, std::ostream* os) { *os << s.name << s.ext; }

class FrameMoments : public ::testing::TestWithParam<MomentSource> {};

TEST_P(FrameMoments, EveryFrameShowsTheSourceFrameOfItsMoment) {
  const MomentSource& s = GetParam();
  TempDir out("numbered-out");
  const fs::path input = out / (s.name + s.ext);
  make_numbered(input, s.rate, s.secs, s.variable);
  const std::vector<double> speeds = {0.5, 2.0, 4.0};
  auto manager = std::make_shared<ProcessManager>();
  on_four_threads(speeds, [&](double speed) {
    SCOPED_TRACE(input.filename().string() + " at " + core::json::plain_number(speed) + "x");
    const std::vector<Numbered> source = numbered_frames(input);
    ASSERT_GT(source.size(), 4u);
    for (std::size_t k = 0; k < source.size(); ++k) ASSERT_EQ(source[k].number, static_cast<int>(k));
    auto r = run_export(recorder(), manager, request_for(input, speed, true));
    ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
    const std::vector<Numbered> got = numbered_frames(r->outputPath);
    ASSERT_GT(got.size(), 1u);
    const double frame = got.back().time / static_cast<double>(got.size() - 1);  // one output frame
    for (const Numbered& f : got) {
      ASSERT_LT(static_cast<std::size_t>(f.number), source.size());
      // The source shows frame n from its time until the next frame's, here in output time.
      const double from = source[f.number].time / speed;
      const double to = f.number + 1u < source.size() ? source[f.number + 1].time / speed : INFINITY;
      const double off = f.time < from ? from - f.time : f.time >= to ? f.time - to : 0.0;
      EXPECT_LE(off, frame + 1e-3) << "output frame at " << f.time << " s shows source frame " << f.number
                                   << ", shown from " << from << " s to " << to << " s";
    }
    const Layout layout = layout_of(r->outputPath), before = layout_of(input);
    const Span* video = layout.first("video");
    const Span* audio = layout.first("audio");
    ASSERT_TRUE(video && audio && before.first("video") && before.first("audio"));
    // The sound outlasts the picture by as much as in the source, at the new speed (a source whose
    // frames stop short of the sound keeps that gap). The audio coders pad their last block (Opus
    // 20 ms, AAC 21 ms).
    const double source_gap = before.first("audio")->end - before.first("video")->end;
    EXPECT_NEAR(audio->end - video->end, source_gap / speed, frame + 0.05);
  });
}

std::vector<MomentSource> moment_sources() {
  std::vector<MomentSource> all;
  for (const MomentSource& s : {MomentSource{"1fps", 1, 8, false, ""}, {"24fps", 24, 2, false, ""}, {"30fps", 30, 2, false, ""},
                                {"variable", 30, 2, true, ""}})
    for (const char* ext : {".mp4", ".mkv", ".webm"}) all.push_back({s.name, s.rate, s.secs, s.variable, ext});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Sources, FrameMoments, ::testing::ValuesIn(moment_sources()),
                         [](const auto& info) { return info.param.name + "_" + info.param.ext.substr(1); });

// A cover picture read before the video track is not the video: inspection describes the video,
// and the export encodes it (an odd-sized one is cropped by its own size, not the cover's).
TEST_F(Exports, CoverReadBeforeTheVideoIsNotTheVideo) {
  TempDir out("cover-out");
  const fs::path input = out / "covered.mp4";
  make_source(input, {"-f", "lavfi", "-i", "testsrc=size=161x121:rate=25:duration=2", "-f", "lavfi", "-i",
                      tone(48000, "stereo", 2), "-f", "lavfi", "-i", "color=c=red:size=600x600:duration=0.04",
                      "-map", "0", "-map", "2", "-map", "1", "-c:v:0", "mpeg4", "-c:v:1", "mjpeg", "-frames:v:1", "1",
                      "-disposition:v:1", "attached_pic", "-c:a", "aac"});
  move_user_data_first(input);
  auto listed = platform::run_capture(kFfprobe, {"-v", "error", "-show_entries", "stream=codec_name:stream_disposition=attached_pic",
                                                 "-of", "json", input.string()});
  ASSERT_TRUE(listed && listed->status.success());
  const auto streams = nlohmann::json::parse(listed->out)["streams"];
  ASSERT_EQ(streams.size(), 3u);
  ASSERT_EQ(streams[0]["codec_name"], "mjpeg") << "the fixture's cover comes first";
  ASSERT_EQ(streams[0]["disposition"]["attached_pic"], 1);

  auto info = probe(input.string());
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->videoCodec, "mpeg4");
  EXPECT_EQ(info->width, 161u);
  EXPECT_EQ(info->height, 121u);
  EXPECT_EQ(info->frameRate, 25.0);
  EXPECT_TRUE(info->hasAudio);

  auto r = run_export(recorder(), std::make_shared<ProcessManager>(), request_for(input, 2, true));
  ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
  const auto got = streams_of(r->outputPath);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, "video");
  EXPECT_EQ(got[0].width, 160);
  EXPECT_EQ(got[0].height, 120);
  EXPECT_EQ(got[1].kind, "audio");
  EXPECT_NEAR(got[0].duration, 1.0, 0.1);
  EXPECT_TRUE(decodes_cleanly(r->outputPath));
}

TEST_F(Exports, ErrorWordsInTagsAndFolderNamesDoNotFailAnExport) {
  TempDir out("words-out");
  const fs::path folder = out / "Error writing trailer - no space left on device";
  fs::create_directories(folder);
  const fs::path input = folder / "Error closing file.mp4";
  auto tagged = platform::run_capture(
      kFfmpeg, {"-v", "error", "-i", (dir_->path() / "clip.mp4").string(), "-c", "copy", "-metadata",
                "title=Error writing trailer: No space left on device", "-metadata", "comment=error closing file",
                input.string()});
  ASSERT_TRUE(tagged && tagged->status.success());
  auto app = recorder();
  auto r = run_export(app, std::make_shared<ProcessManager>(), request_for(input, 2, false));
  ASSERT_TRUE(r) << display_message(r.error()) << " / " << r.error().technical.value_or("");
  EXPECT_EQ(r->outputPath, (folder / "Error closing file-2x.mp4").string());
  EXPECT_TRUE(decodes_cleanly(folder / "Error closing file-2x.mp4"));
}

TEST_F(Exports, RefusalsBeforeAnyWork) {
  struct Case {
    double speed;
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {std::nan(""), "x.mp4", "Speed must be a valid number."},
      {INFINITY, "x.mp4", "Speed must be a valid number."},
      {0.2499, "x.mp4", "Speed must be between 0.25x and 4x."},
      {4.0001, "x.mp4", "Speed must be between 0.25x and 4x."},
      {2, " \t ", "No input video was provided."},
  };
  for (const Case& c : cases) {
    auto app = recorder();
    auto r = run_export(app, std::make_shared<ProcessManager>(), request_for(c.input, c.speed, true));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), core::JobError::failed(c.message));
    EXPECT_TRUE(app->events().empty());
  }
  auto manager = std::make_shared<ProcessManager>();
  manager->cancel_all();
  auto app = recorder();
  TempDir out("precancel");
  auto r = run_export(app, manager, request_for(dir_->path() / "clip.mp4", 1.5, true, out.path()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), core::JobError::cancelled());
  EXPECT_TRUE(app->events().empty());
  EXPECT_TRUE(files_in(out.path()).empty());
}

// Faults the real FFmpeg cannot be made to show: a runner copied beside sidecar scripts.
struct ScriptCase {
  const char* name;
  const char* ffmpeg_body;
  const char* message;
  std::optional<std::string> technical;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class SidecarScripts : public ::testing::TestWithParam<ScriptCase> {};

// The runner copied into `dir` (beside the sidecars placed there) exporting a one-second clip in
// `dir`/v: its answer, and everything it printed (log records come before the answer's line).
struct RunnerOutcome {
  nlohmann::json answer;
  std::string printed;
};
RunnerOutcome export_beside_sidecars(const fs::path& dir) {
  fs::copy_file(VK_EXPORT_RUNNER, dir / "runner");
  fs::permissions(dir / "runner", fs::perms::owner_all);
  fs::create_directories(dir / "v");
  make_clip(dir / "v" / "clip.mp4", 1);
  auto r = platform::run_capture(dir / "runner", {(dir / "v" / "clip.mp4").string(), "1.5"});
  EXPECT_TRUE(r);
  if (!r) return {};
  std::string out = core::text::trim(r->out);
  const std::size_t last = out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1;
  return {nlohmann::json::parse(out.substr(last)), r->out + r->err};
}

TEST_P(SidecarScripts, FailureTextAndNothingLeft) {
  const ScriptCase& c = GetParam();
  TempDir dir("scripts");
  testing::write_script(dir / "ffmpeg", std::string("[ \"$1\" = \"-version\" ] && exit 0\n") + c.ffmpeg_body);
  fs::create_symlink(kFfprobe, dir / "ffprobe");
  auto [j, printed] = export_beside_sidecars(dir.path());
  ASSERT_EQ(j["ok"], false) << printed;
  EXPECT_EQ(j["error"]["message"], c.message);
  if (c.technical)
    EXPECT_EQ(j["error"]["technical"], *c.technical);
  else
    EXPECT_TRUE(j["error"]["technical"].is_null());
  EXPECT_EQ(files_in(dir / "v"), std::vector<std::string>{"clip.mp4"});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SidecarScripts,
    ::testing::Values(
        ScriptCase{"EmptyOutput", "exit 0", "Processing produced an empty file. Nothing was saved.", std::nullopt},
        ScriptCase{"UnknownEncoder", "echo \"[vost#0:0 @ 0x1] Unknown encoder 'libx264'\" >&2\nexit 1",
                   "This device is missing an encoder needed for this video format. Reinstall VolaKesti media tools "
                   "or export as MP4.",
                   "[vost#0:0 @ 0x1] Unknown encoder 'libx264'"},
        ScriptCase{"SilentFailure", "exit 3",
                   "Could not process this video. The file may be damaged or use an unsupported codec.", ""},
        ScriptCase{"NoOutputFile", "p=\"$(eval echo \\${$#})\"; rm -f \"${p#file:}\"\nexit 0",
                   "Processing finished but the output file was not created.", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The inspection's tools check and FFprobe read start beside the run's own tools check. Whatever
// fails is done again in order, so each state answers as checking one step after another does,
// and a failed read is recorded once.
TEST(ExportChecks, ToolStatesAnswerAsInOrder) {
  const std::string version_ok = "[ \"$1\" = -version ] && exit 0\n";
  struct Case {
    const char* name;
    std::optional<std::string> ffmpeg;   // script body; none: the real FFmpeg
    std::optional<std::string> ffprobe;  // script body; none: the real FFprobe
    const char* message;
    const char* record;  // an error record that must appear exactly once, if any
  };
  const Case cases[] = {
      {"ffmpeg fails -version", "exit 1", std::nullopt,
       "Media tools failed to start on this device. Reinstall VolaKesti.", nullptr},
      {"ffprobe fails -version", std::nullopt, "exit 1",
       "Media tools failed to start on this device. Reinstall VolaKesti.", nullptr},
      {"ffprobe cannot read the file", std::nullopt, version_ok + "echo 'moov atom not found' >&2\nexit 1",
       "Could not read this video. The file may be damaged or use an unsupported codec.",
       "ffprobe failed: moov atom not found"},
      {"ffprobe writes no report", std::nullopt, version_ok + "echo 'error: no report'",
       "Could not parse media information from FFprobe.", "ffprobe json parse error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("in-order");
    if (c.ffmpeg)
      testing::write_script(dir / "ffmpeg", *c.ffmpeg);
    else
      fs::create_symlink(kFfmpeg, dir / "ffmpeg");
    if (c.ffprobe)
      testing::write_script(dir / "ffprobe", *c.ffprobe);
    else
      fs::create_symlink(kFfprobe, dir / "ffprobe");
    auto [j, out] = export_beside_sidecars(dir.path());
    ASSERT_EQ(j["ok"], false) << out;
    EXPECT_EQ(j["error"]["message"], c.message);
    std::size_t errors = 0, named = 0;
    for (std::size_t at = 0; (at = out.find("[ERROR]", at)) != std::string::npos; ++at) {
      ++errors;
      if (c.record && out.compare(out.find(']', at + 7) + 2, std::strlen(c.record), c.record) == 0) ++named;
    }
    EXPECT_EQ(errors, c.record ? 1u : 0u) << out;
    EXPECT_EQ(named, c.record ? 1u : 0u) << out;
    EXPECT_EQ(files_in(dir / "v"), std::vector<std::string>{"clip.mp4"});
  }
}

}  // namespace
}  // namespace vk::media
