// The export commands through the command table, as the page calls them.
#include <gtest/gtest.h>

#include <future>

#include "app/command_table.hpp"
#include "commands/register.hpp"
#include "media/hardware.hpp"
#include "media/process_manager.hpp"
#include "media/test_support.hpp"
#include "platform/hardware.hpp"
#include "support.hpp"

namespace vk::commands {
namespace {
namespace fs = std::filesystem;
using namespace process_testing;
using media::testing::TempDir;

// Each test gets a fresh command table wired to a recording app handle and a shared process
// manager, so the events and cancellations each test sees come from its own calls only.
class ProcessCommands : public ::testing::Test {
 protected:
  ProcessCommands()
      : app_(std::make_shared<core::RecordingAppHandle>("", "")),
        manager_(std::make_shared<media::ProcessManager>()),
        runtime_(2),
        table_(app::Injected{app_, manager_, nullptr}, runtime_) {
    // Only the export commands are registered, so every name the tests call must come from this
    // registration.
    register_process(table_);
  }

  // The answer as the page receives it: {"ok":…,"value"|"error":…}.
  nlohmann::json call(const std::string& name, const nlohmann::json& args) {
    // invoke answers through a callback, so a promise turns that callback into a blocking wait for
    // the one reply.
    std::promise<app::Reply> done;
    EXPECT_TRUE(table_.invoke(name, args.dump(), [&](app::Reply r) { done.set_value(std::move(r)); }));
    app::Reply r = done.get_future().get();
    // A successful reply is JSON text and is parsed back; a failed one is rebuilt from the error's
    // value, so both match what the page receives.
    if (r) return {{"ok", true}, {"value", nlohmann::json::parse(*r)}};
    return {{"ok", false}, {"error", r.error().value}};
  }

  // table_ is declared last because its constructor uses app_, manager_ and runtime_, which
  // members build in declaration order.
  std::shared_ptr<core::RecordingAppHandle> app_;
  std::shared_ptr<media::ProcessManager> manager_;
  core::TaskRuntime runtime_;
  app::CommandTable table_;
};

// The first job is given as an object with its own page numbering 7 of 9, the second as a
// positional array ending in a null output folder; both outputs land beside their sources.
TEST_F(ProcessCommands, BatchOfTwoBesideTheirSources) {
  TempDir dir("cmd-batch");
  make_clip(dir / "one.mp4", 1);
  make_clip(dir / "two.webm", 1);
  // Page numbering is replaced by 1…n and n.
  auto reply = call("process_batch", {{"request",
                                       {{"jobs",
                                         {{{"inputPath", (dir / "one.mp4").string()}, {"speed", 2}, {"preservePitch", true},
                                           {"jobIndex", 7}, {"jobTotal", 9}},
                                          {(dir / "two.webm").string(), 0.5, false, nullptr}}}}}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  auto& v = reply["value"];
  ASSERT_EQ(v["items"].size(), 2u);
  EXPECT_EQ(v["items"][0]["ok"], true);
  // The output name is the input's stem, a dash, the speed with "x", then the input's extension:
  // one.mp4 at speed 2 becomes one-2x.mp4.
  EXPECT_EQ(v["items"][0]["result"]["outputPath"], (dir / "one-2x.mp4").string());
  EXPECT_EQ(v["items"][0]["error"], nullptr);
  EXPECT_EQ(v["items"][1]["result"]["outputPath"], (dir / "two-0.5x.webm").string());
  EXPECT_EQ(v["items"][1]["result"]["speed"], 0.5);
  EXPECT_TRUE(fs::exists(dir / "one-2x.mp4") && fs::exists(dir / "two-0.5x.webm"));
  media::HardwareProfile hw = media::probe_hardware((dir / "one.mp4").string());
  EXPECT_EQ(v["hardware"], media::hardware_json(hw));
  // The reported concurrency is the hardware's recommendation, capped at 2 for this batch.
  EXPECT_EQ(v["concurrency"], std::min<std::uint64_t>(2, hw.recommended_concurrency));
  std::set<std::pair<int, int>> numbering;
  // A set of (index, total) pairs: {1,2} and {2,2} only, showing the page's 7 and 9 were replaced
  // by each job's place and the batch size.
  for (auto& e : progress_events(*app_)) numbering.insert({e["jobIndex"].get<int>(), e["jobTotal"].get<int>()});
  EXPECT_EQ(numbering, (std::set<std::pair<int, int>>{{1, 2}, {2, 2}}));
}

TEST_F(ProcessCommands, BatchRefusedBeforeAnythingStarts) {
  auto empty = call("process_batch", {{"request", {{"jobs", nlohmann::json::array()}}}});
  EXPECT_EQ(empty["error"], (nlohmann::json{{"code", "failed"}, {"message", "No videos are ready to process."},
                                            {"technical", nullptr}}));
  // The second job's speed 5 lies outside 0.25x to 4x, so the whole batch is refused with the
  // shared error record.
  auto bad = call("process_batch", {{"request", {{{"x.mp4", 1, true, nullptr}, {"y.mp4", 5, true, nullptr}}}}});
  EXPECT_EQ(bad["error"], (nlohmann::json{{"code", "failed"}, {"message", "Speed must be between 0.25x and 4x."},
                                          {"technical", nullptr}}));
  auto shape = call("process_batch", {{"request", {{"jobs", {{"x.mp4", 1, true}}}}}});
  // A job array missing its fourth element fails decoding, and that error arrives as plain text
  // rather than a record.
  EXPECT_TRUE(shape["error"].is_string()) << shape.dump();
  // None of the three refused batches emitted any event.
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(ProcessCommands, VideoPassesNumberingThroughAndRejectsWithCommandError) {
  TempDir dir("cmd-video");
  make_clip(dir / "clip.avi", 1);
  // Cancelling while nothing runs still answers true.
  EXPECT_EQ(call("cancel_processing", nlohmann::json::object()), (nlohmann::json{{"ok", true}, {"value", true}}));
  // The cancel above was made while nothing ran: the next export runs normally.
  auto ok = call("process_video", {{"request", {{"inputPath", (dir / "clip.avi").string()}, {"speed", 1.5},
                                                {"preservePitch", false}}}});
  ASSERT_EQ(ok["ok"], true) << ok.dump();
  EXPECT_EQ(ok["value"]["outputPath"], (dir / "clip-1.5x.avi").string());
  // A single export sends null numbering on every progress event.
  for (auto& e : progress_events(*app_)) EXPECT_TRUE(e["jobIndex"].is_null() && e["jobTotal"].is_null());

  auto missing = call("process_video", {{"request", {{"inputPath", (dir / "gone.mp4").string()}, {"speed", 1},
                                                     {"preservePitch", true}}}});
  ASSERT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"]["code"], "failed");
  EXPECT_TRUE(missing["error"].contains("technical"));
}

TEST_F(ProcessCommands, BatchProbesTheFirstOutputFolderElseTheFirstInput) {
  media::testing::LogCapture log;
  TempDir dir("cmd-hint");
  const std::string missing = (dir / "missing.mp4").string();
  // True when any captured log line ends with the given text.
  auto ends_with = [&](const std::string& tail) {
    for (const std::string& line : log.lines())
      if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) return true;
    return false;
  };
  // Jobs whose inputs do not exist fail fast, one item each; the probe is what matters here.
  auto reply = call("process_batch", {{"request", {{"jobs",
                                                    {{missing, 1, true, nullptr},
                                                     {missing, 1, true, nullptr},
                                                     {missing, 1, true, dir.path().string()}}}}}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["value"]["items"][2]["error"]["message"], "That file does not exist.");
  // The third job carries the batch's only output folder, so the probe names that folder rather
  // than the first input.
  EXPECT_TRUE(ends_with(" path=" + dir.path().string()));
  // Job positions are written one-based: the third job logs job_index=Some(3).
  EXPECT_TRUE(ends_with(" starting job_index=Some(3) input=" + missing));

  call("process_batch", {{"request", {{"jobs", {{"other.mp4", 1, true, nullptr}}}}}});
  // With no output folder anywhere, the probe falls back to the first job's input path.
  EXPECT_TRUE(ends_with(" path=other.mp4"));

  // A refused batch writes no batch record at all.
  const auto before = log.lines().size();
  call("process_batch", {{"request", {{"jobs", {{"a.mp4", 1, true, nullptr}, {"b.mp4", 5, true, nullptr}}}}}});
  // The speed of 5 refuses this batch, so the log line count must stay where it was.
  EXPECT_EQ(log.lines().size(), before);
}

TEST_F(ProcessCommands, HardwareProfileOfTheWorkingFolder) {
  auto reply = call("get_hardware_profile", {{"pathHint", nullptr}});
  ASSERT_EQ(reply["ok"], true);
  std::string media_type = platform::disk_media_type_of(".");
  // With a null hint the profile describes the working folder ".", so the expected disk kind is
  // classified from that folder's media type.
  EXPECT_EQ(reply["value"]["diskKind"], media::disk_kind_word(media::classify_disk_media(media_type))) << media_type;
  EXPECT_EQ(reply["value"]["cpuLogicalCores"], platform::logical_processors().value_or(1));
  // An empty argument object and a null pathHint must give the same profile.
  EXPECT_EQ(call("get_hardware_profile", nlohmann::json::object())["value"], reply["value"]);
}

}  // namespace
}  // namespace vk::commands
