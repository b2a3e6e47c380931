// Batches: job order, cancellation while two of five run, and workers that die from a fault.
#include <gtest/gtest.h>

#include <future>

#include "core/panic.hpp"
#include "media/batch.hpp"
#include "media/test_support.hpp"
#include "support.hpp"

namespace vk::media {
namespace {
namespace fs = std::filesystem;
using namespace process_testing;
using testing::TempDir;

ProcessRequest job(const fs::path& input, double speed, std::optional<fs::path> out = {}) {
  ProcessRequest r;
  r.inputPath = input.string();
  r.speed = speed;
  if (out) r.outputDir = out->string();
  return r;
}

TEST(Batch, ItemsComeBackInJobOrder) {
  TempDir dir("batch-order");
  make_clip(dir / "slow.mp4", 12);
  make_clip(dir / "a.mkv", 1);
  make_clip(dir / "b.webm", 1);
  auto app = std::make_shared<core::RecordingAppHandle>("", "");
  auto items = run_batch(app, std::make_shared<ProcessManager>(),
                         {job(dir / "slow.mp4", 0.25), job(dir / "a.mkv", 2), job(dir / "b.webm", 2)}, 2);
  ASSERT_EQ(items.size(), 3u);
  const char* outputs[] = {"slow-0.25x.mp4", "a-2x.mkv", "b-2x.webm"};
  const char* inputs[] = {"slow.mp4", "a.mkv", "b.webm"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].inputPath, (dir / inputs[i]).string());
    ASSERT_TRUE(items[i].ok()) << items[i].error->message;
    EXPECT_EQ(items[i].result->outputPath, (dir / outputs[i]).string());
    EXPECT_TRUE(fs::exists(dir / outputs[i]));
  }
  // The short jobs ended first: the slow job's "completed" is the last event.
  auto events = progress_events(*app);
  EXPECT_EQ(events.back()["inputPath"], (dir / "slow.mp4").string());
  EXPECT_EQ(events.back()["status"], "completed");
}

TEST(Batch, CancelWhileTwoOfFiveRun) {
  TempDir dir("batch-cancel");
  TempDir out("batch-cancel-out");
  make_clip(dir / "long0.mkv", 30, true, "640x360");
  std::vector<ProcessRequest> jobs;
  for (int i = 0; i < 5; ++i) {
    fs::path p = dir / ("long" + std::to_string(i) + ".mkv");
    if (i > 0) fs::copy_file(dir / "long0.mkv", p);
    jobs.push_back(job(p, 0.25, out.path()));
  }
  auto manager = std::make_shared<ProcessManager>();
  auto app = std::make_shared<core::RecordingAppHandle>("", "");
  auto running = std::async(std::launch::async, [&] { return run_batch(app, manager, jobs, 2); });
  ASSERT_TRUE(wait_until([&] { return manager->registered() == 2; }));
  EXPECT_TRUE(manager->cancel_all());
  auto items = running.get();
  ASSERT_EQ(items.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].inputPath, jobs[i].inputPath);
    EXPECT_FALSE(items[i].ok());
    EXPECT_EQ(*items[i].error, core::to_command_error(core::JobError::cancelled()));
  }
  EXPECT_EQ(core::json::compact(to_json(items[3])),
            "{\"inputPath\":" + core::json::Json(jobs[3].inputPath).dump() +
                ",\"ok\":false,\"result\":null,\"error\":{\"message\":\"Export cancelled.\",\"code\":\"cancelled\","
                "\"technical\":null}}");
  // Only the two running jobs announced themselves, and each ended with "cancelled".
  int cancelled = 0;
  for (auto& e : progress_events(*app)) cancelled += e["status"] == "cancelled";
  EXPECT_EQ(cancelled, 2);
  EXPECT_TRUE(files_in(out.path()).empty());
  EXPECT_TRUE(processes_mentioning(out.path().string()).empty());
}

TEST(Batch, AWorkerThatDiesLeavesAPlaceholder) {
  struct Case {
    std::uint32_t concurrency;
    std::vector<std::string> inputs;  // the item paths in order
  };
  const Case cases[] = {
      {2, {"a", "job-1", "c"}},      // the other worker takes the rest of the queue
      {1, {"a", "job-1", "job-2"}},  // no worker left for the third job
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.concurrency);
    ExportFn export_fn = [](std::shared_ptr<const core::AppHandle>, std::shared_ptr<ProcessManager>,
                            ProcessRequest r) -> core::JobResult<ProcessResult> {
      if (r.inputPath == "b") vk::panic("encoder state broke");
      // Long enough that, with two workers, the healthy one is still busy when the other dies.
      std::this_thread::sleep_for(std::chrono::milliseconds(r.inputPath == "a" ? 100 : 0));
      return ProcessResult{r.inputPath + "-out", r.speed, r.preservePitch, std::nullopt};
    };
    auto items = run_batch(std::make_shared<core::RecordingAppHandle>("", ""), std::make_shared<ProcessManager>(),
                           {job("a", 1), job("b", 1), job("c", 1)}, c.concurrency, export_fn);
    ASSERT_EQ(items.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(items[i].inputPath, c.inputs[i]);
    EXPECT_TRUE(items[0].ok());
    EXPECT_EQ(core::json::compact(to_json(items[1])),
              "{\"inputPath\":\"job-1\",\"ok\":false,\"result\":null,\"error\":{\"message\":\"Export did not "
              "complete.\",\"code\":\"failed\",\"technical\":null}}");
  }
}

}  // namespace
}  // namespace vk::media
