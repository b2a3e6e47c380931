// Batches: job order, cancellation while two of five run, and workers that die from a fault.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "core/panic.hpp"
#include "media/process_manager_testing.hpp"
#include "media/batch.hpp"
#include "media/export_run.hpp"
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

// Holds each job's export back until the jobs meant to end before it have ended, so that the
// order in which the jobs finish is the test's, not the machine's.
class FinishOrder {
 public:
  explicit FinishOrder(std::vector<std::string> inputs) : order_(std::move(inputs)) {}

  ExportFn around(ExportFn inner) {
    return [this, inner](std::shared_ptr<const core::AppHandle> app, std::shared_ptr<ProcessManager> manager,
                         ProcessRequest r) {
      const std::string input = r.inputPath;
      {
        std::unique_lock lock(mu_);
        // Generous: the limit only turns a regression into a failure instead of a hang.
        cv_.wait_for(lock, std::chrono::minutes(5), [&] { return order_.empty() || order_.front() == input; });
      }
      auto outcome = inner(std::move(app), std::move(manager), std::move(r));
      {
        std::lock_guard lock(mu_);
        if (!order_.empty() && order_.front() == input) order_.erase(order_.begin());
      }
      cv_.notify_all();
      return outcome;
    };
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> order_;  // the inputs still to finish, first to finish first
};

TEST(Batch, ItemsComeBackInJobOrder) {
  struct Case {
    std::uint32_t concurrency;
    std::vector<std::size_t> finish;  // job positions in the order their exports end
  };
  const Case cases[] = {
      {3, {2, 1, 0}},  // every job runs at once and they end in reverse
      {2, {1, 2, 0}},  // the first job outlasts both others, which share a worker
  };
  const char* inputs[] = {"first clip.mp4", "a.mkv", "b.mov"};
  const double speeds[] = {0.25, 2, 2};
  const char* outputs[] = {"first clip-0.25x.mp4", "a-2x.mkv", "b-2x.mov"};
  TempDir dir("batch-order");
  for (const char* input : inputs) make_clip(dir / input, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.concurrency);
    TempDir out("batch-order-out");
    std::vector<ProcessRequest> jobs;
    for (int i = 0; i < 3; ++i) jobs.push_back(job(dir / inputs[i], speeds[i], out.path()));
    std::vector<std::string> finish;
    for (std::size_t p : c.finish) finish.push_back(jobs[p].inputPath);
    FinishOrder order(finish);
    auto app = std::make_shared<core::RecordingAppHandle>("", "");
    auto items = run_batch(app, std::make_shared<ProcessManager>(), jobs, c.concurrency, order.around(run_export));
    ASSERT_EQ(items.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(items[i].inputPath, (dir / inputs[i]).string());
      ASSERT_TRUE(items[i].ok()) << items[i].error->message;
      EXPECT_EQ(items[i].result->outputPath, (out / outputs[i]).string());
      EXPECT_TRUE(fs::exists(out / outputs[i]));
    }
    // The real exports ended in the order asked for: their "completed" events say so.
    std::vector<std::string> completed;
    for (auto& e : progress_events(*app))
      if (e["status"] == "completed") completed.push_back(e["inputPath"]);
    EXPECT_EQ(completed, finish);
  }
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
  ASSERT_TRUE(wait_until([&] { return ProcessManagerTesting::registered(*manager) == 2; }));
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

// The page's cancel, pressed as soon as "Preparing export…" arrives: the app handle sends it from
// inside that very event, so it lands before the job owns a file or a process.
class CancelOnStarting : public core::RecordingAppHandle {
 public:
  explicit CancelOnStarting(std::shared_ptr<ProcessManager> manager)
      : RecordingAppHandle("", ""), manager_(std::move(manager)) {}
  void emit(std::string_view event, const core::json::Json& payload) const override {
    RecordingAppHandle::emit(event, payload);
    if (payload.is_object() && payload.value("status", "") == "starting") manager_->cancel_all();
  }

 private:
  std::shared_ptr<ProcessManager> manager_;
};

TEST(Batch, ACancelBeforeFfmpegStartsClaimsNoRemovedPartial) {
  TempDir dir("batch-early-cancel");
  TempDir out("batch-early-cancel-out");
  make_clip(dir / "Vorlesung \u00e9t\u00e9 \u8b1b\u7fa9.mp4", 1);
  make_clip(dir / "second.mkv", 1);
  auto manager = std::make_shared<ProcessManager>();
  auto app = std::make_shared<CancelOnStarting>(manager);
  const std::vector<ProcessRequest> jobs = {job(dir / "Vorlesung \u00e9t\u00e9 \u8b1b\u7fa9.mp4", 2, out.path()),
                                            job(dir / "second.mkv", 2, out.path())};
  auto items = run_batch(app, manager, jobs, 1);
  ASSERT_EQ(items.size(), 2u);
  for (const auto& item : items) {
    ASSERT_FALSE(item.ok());
    EXPECT_EQ(*item.error, core::to_command_error(core::JobError::cancelled()));
  }
  // The first job announced itself and nothing more: no partial file was ever made to remove.
  std::vector<std::string> road;
  for (auto& e : progress_events(*app)) road.push_back(e["status"].get<std::string>() + " " + e["message"].get<std::string>());
  EXPECT_EQ(road, std::vector<std::string>{"starting Preparing export\u2026"});
  EXPECT_TRUE(files_in(out.path()).empty());
}

// A job that fails before FFmpeg starts still ends its row with "failed" before the next job
// announces itself, so the page never shows two jobs running at once.
TEST(Batch, AJobFailingBeforeFfmpegEndsItsEventsBeforeTheNext) {
  TempDir dir("batch-unreadable");
  // Root reads any file, so the unreadable video is one whose content is not a video.
  const fs::path bad = dir / "pas une vidéo 動画.mp4";
  std::ofstream(bad) << "these bytes are not a video\n";
  make_clip(dir / "good.mp4", 1);
  auto app = std::make_shared<core::RecordingAppHandle>("", "");
  auto items = run_batch(app, std::make_shared<ProcessManager>(), {job(bad, 2), job(dir / "good.mp4", 2)}, 1);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_FALSE(items[0].ok());
  ASSERT_TRUE(items[1].ok()) << items[1].error->message;
  std::vector<std::string> road;
  for (auto& e : progress_events(*app)) road.push_back((e["inputPath"] == bad.string() ? "bad " : "good ") + e["status"].get<std::string>());
  ASSERT_GE(road.size(), 4u);
  EXPECT_EQ(road[0], "bad starting");
  EXPECT_EQ(road[1], "bad failed");
  EXPECT_EQ(road[2], "good starting");
  EXPECT_EQ(road.back(), "good completed");
  for (auto& e : progress_events(*app))
    if (e["status"] == "failed") {
      EXPECT_EQ(e["message"], "Export failed.");
      EXPECT_TRUE(e["percent"].is_null());
    }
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
    std::promise<void> b_taken;
    std::shared_future<void> b_was_taken = b_taken.get_future().share();
    ExportFn export_fn = [&](std::shared_ptr<const core::AppHandle>, std::shared_ptr<ProcessManager>,
                             ProcessRequest r) -> core::JobResult<ProcessResult> {
      if (r.inputPath == "b") {
        b_taken.set_value();
        vk::panic("encoder state broke");
      }
      // With two workers the healthy one is still busy with "a" when the other dies.
      if (r.inputPath == "a" && c.concurrency > 1) b_was_taken.wait_for(std::chrono::minutes(5));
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
