// Prints three figures of the export engine, each against a baseline measured in the same run:
//   1. one export through run_export against FFmpeg run directly with the same arguments, on a
//      10-second 640x360 clip; beside it, the checks every export makes (two tools statuses, each
//      running both "-version" at once, and one FFprobe report) timed one after the other, which
//      the export overlaps;
//   2. a batch of four clips at concurrency 1 against concurrency 2;
//   3. cancel latency: from cancel returning to the last FFmpeg process gone, against the poll
//      interval of a run;
//   4. a 40-second 1080p clip slowed to 0.25x with its pitch kept: the program's arguments against
//      plain ones (the picture re-timed by setpts alone at FFmpeg's own output rate, the sound by
//      the tempo chain), and against its own with the tempo chain in place of the stretcher.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

#include "core/log.hpp"
#include "media/process_manager_testing.hpp"
#include "media/batch.hpp"
#include "media/export_run.hpp"
#include "media/ffmpeg_args.hpp"
#include "media/ffprobe.hpp"
#include "platform/process_testing.hpp"
#include "media/output_names.hpp"
#include "media/test_support.hpp"
#include "media/tools.hpp"
#include "support.hpp"

namespace {
namespace fs = std::filesystem;
using namespace vk;
using namespace vk::process_testing;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

media::ProcessRequest request(const fs::path& input, double speed, const fs::path& out) {
  media::ProcessRequest r;
  r.inputPath = input.string();
  r.speed = speed;
  r.preservePitch = true;
  r.outputDir = out.string();
  return r;
}

void clear(const fs::path& dir) {
  for (auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
}
}  // namespace

int main() {
  log::shutdown();  // the figures only
  media::testing::TempDir dir("bench-media");
  const fs::path out = dir / "out";
  fs::create_directories(out);
  const fs::path clip = dir / "clip.mp4";
  make_clip(clip, 10, true, "640x360");
  auto app = std::make_shared<core::RecordingAppHandle>("", "");
  auto manager = std::make_shared<media::ProcessManager>();
  constexpr int kRuns = 7;

  // 1. Overhead of one export.
  std::vector<double> raw, engine, floor;
  auto args = media::build_ffmpeg_args(clip, out / "raw.mp4", 1.5, true, true, media::ContainerKind::Mp4);
  for (int i = 0; i < kRuns; ++i) {
    auto t = Clock::now();
    auto child = platform::Child::spawn(media::resolve_sidecar("ffmpeg"), *args);
    // Drain both pipes as the engine does, so neither run stalls on a full pipe.
    auto o = std::async(std::launch::async, [fd = child->take_stdout()]() mutable { return platform::read_all(fd.get()); });
    auto e = std::async(std::launch::async, [fd = child->take_stderr()]() mutable { return platform::read_all(fd.get()); });
    o.get();
    e.get();
    child->wait();
    raw.push_back(ms_since(t));
    clear(out);

    t = Clock::now();
    media::media_tools_status();
    media::media_tools_status();
    platform::run_capture(media::resolve_sidecar("ffprobe"), media::ffprobe_args(clip.string()));
    floor.push_back(ms_since(t));

    t = Clock::now();
    auto r = media::run_export(app, manager, request(clip, 1.5, out));
    engine.push_back(ms_since(t));
    if (!r) {
      std::printf("export failed: %s\n", core::display_message(r.error()).c_str());
      return 1;
    }
    clear(out);
  }
  const double over = median(engine) - median(raw) - median(floor);
  std::printf("export overhead: run_export median %.1f ms, raw FFmpeg median %.1f ms, ratio %.3f (goal <= 1.5)\n",
              median(engine),
              median(raw), median(engine) / median(raw));
  std::printf("  checks one after the other (2 tools statuses + 1 FFprobe) median %.1f ms; above raw+floor: %.1f ms (goal <= 30 ms); "
              "ratio with the floor taken out %.3f\n",
              median(floor), over, (median(engine) - median(floor)) / median(raw));

  // 2. Batch of four at concurrency 1 and 2.
  std::vector<media::ProcessRequest> jobs;
  for (int i = 0; i < 4; ++i) {
    fs::path p = dir / ("batch" + std::to_string(i) + ".mp4");
    make_clip(p, 6, true, "640x360");
    jobs.push_back(request(p, 1.5, out));
  }
  double wall[3] = {0, 0, 0};
  for (std::uint32_t c : {1u, 2u}) {
    auto t = Clock::now();
    auto items = media::run_batch(app, manager, jobs, c);
    wall[c] = ms_since(t);
    for (auto& item : items)
      if (!item.ok()) std::printf("batch item failed: %s\n", item.error->message.c_str());
    clear(out);
  }
  std::printf("batch of 4: concurrency 1 %.0f ms, concurrency 2 %.0f ms, ratio 1/2 = %.2f\n", wall[1], wall[2],
              wall[1] / wall[2]);

  // 3. Cancel latency.
  const fs::path long_clip = dir / "long.mkv";
  make_clip(long_clip, 40, true, "640x360");
  std::vector<double> gone, returned;
  for (int i = 0; i < 5; ++i) {
    manager->cancel_requested = false;
    auto running = std::async(std::launch::async, [&] { return media::run_export(app, manager, request(long_clip, 0.25, out)); });
    wait_until([&] { return media::ProcessManagerTesting::registered(*manager) == 1; });
    wait_until([&] { return has_bytes(out / "long-0.25x.partial.mkv"); });
    manager->cancel_all();
    auto t = Clock::now();
    wait_until([&] { return processes_mentioning(out.string()).empty(); }, std::chrono::seconds(5));
    gone.push_back(ms_since(t));
    running.get();
    returned.push_back(ms_since(t));
    clear(out);
  }
  std::printf("cancel latency: last FFmpeg gone %.2f ms after cancel returned (median, goal < 150 ms); "
              "run answered after %.1f ms; ratio to the 80 ms poll %.3f\n",
              median(gone), median(returned), median(gone) / 80.0);

  // 4. Slowed 1080p with the pitch kept.
  const fs::path big = dir / "big.mp4";
  make_clip(big, 40, true, "1920x1080");
  auto info = media::probe(big.string());
  if (!info) {
    std::printf("inspection failed: %s\n", core::display_message(info.error()).c_str());
    return 1;
  }
  const media::SourceDetails source = media::source_details(*info);
  media::FfmpegFeatures stretcher;
  stretcher.rubberband = media::ffmpeg_has_filter(media::resolve_sidecar("ffmpeg"), "rubberband");
  const fs::path slowed = out / "big.mp4";
  auto timed = [&](const std::vector<std::string>& args) {
    auto t = Clock::now();
    auto r = platform::run_capture(media::resolve_sidecar("ffmpeg"), args);
    const double ms = ms_since(t);
    if (!r || !r->status.success()) std::printf("an export failed\n");
    clear(out);
    return ms;
  };
  const std::vector<std::string> plain = {"-hide_banner", "-y", "-i", big.string(), "-nostats", "-filter:v", "setpts=PTS/0.25",
                                          "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p",
                                          "-filter:a", "atempo=0.5,atempo=0.5", "-c:a", "aac", "-b:a", "192k",
                                          "-movflags", "+faststart", "-f", "mp4", slowed.string()};
  const double plain_ms = timed(plain);
  const double own_ms = timed(*media::build_ffmpeg_args(big, slowed, 0.25, true, true, media::ContainerKind::Mp4, source, stretcher));
  const double tempo_ms = timed(*media::build_ffmpeg_args(big, slowed, 0.25, true, true, media::ContainerKind::Mp4, source, {}));
  std::printf("1080p 40 s at 0.25x, pitch kept (stretcher %s): %.0f ms; plain arguments %.0f ms, ratio %.3f (goal <= 1.32); "
              "with the tempo chain instead %.0f ms, ratio %.3f\n",
              stretcher.rubberband ? "present" : "absent", own_ms, plain_ms, own_ms / plain_ms, tempo_ms, own_ms / tempo_ms);
  return 0;
}
