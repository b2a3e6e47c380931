// The export commands through the real devserver binary: a batch of two with its progress events
// on GET /events, a cancel during an export held running, and FFprobe runs that never answer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <future>

#include "core/json.hpp"
#include "devserver.hpp"
#include "media/test_support.hpp"
#include "support.hpp"

namespace vk::media {
namespace {
namespace fs = std::filesystem;
using namespace process_testing;
using Json = nlohmann::json;

// The payloads of the "process-progress" frames in an event stream's text.
std::vector<Json> progress(const std::string& stream) {
  std::vector<Json> out;
  const std::string tag = "event: process-progress\ndata: ";
  for (std::size_t at = stream.find(tag); at != std::string::npos; at = stream.find(tag, at + 1)) {
    std::size_t start = at + tag.size(), end = stream.find('\n', start);
    if (end != std::string::npos) out.push_back(Json::parse(stream.substr(start, end - start)));
  }
  return out;
}

TEST(ProcessDevserverTest, BatchOfTwoThenCancelDuringARunningExport) {
  testing::TempDir home("process-devserver");
  make_clip(home / "one.mp4", 1);
  make_clip(home / "two.mov", 1);
  make_clip(home / "held.mkv", 3, true, "640x360");
  test_support::Devserver server(VK_DEVSERVER, home);
  ASSERT_EQ(server.failure(), "");
  ASSERT_GT(server.port(), 0);
  test_support::EventStream events(server.port(), server.token());

  Json batch = server.invoke<Json>(
      "process_batch", {{"request", {{"jobs", {{{"inputPath", (home / "one.mp4").string()}, {"speed", 2}, {"preservePitch", true}},
                                               {{"inputPath", (home / "two.mov").string()}, {"speed", 0.5}, {"preservePitch", false}}}}}}},
      120);
  ASSERT_EQ(batch["ok"], true) << batch.dump();
  ASSERT_EQ(batch["value"]["items"].size(), 2u);
  for (auto& item : batch["value"]["items"]) EXPECT_EQ(item["ok"], true) << item.dump();
  EXPECT_TRUE(fs::exists(home / "one-2x.mp4"));
  EXPECT_TRUE(fs::exists(home / "two-0.5x.mov"));
  ASSERT_TRUE(wait_until([&] {
    int completed = 0;
    for (auto& e : progress(events.text())) completed += e["status"] == "completed";
    return completed == 2;
  }));

  // The export waits after its first running progress until the cancel, however fast it encodes.
  auto held = server.client().Post("/dev/hold-progress", httplib::Headers{{"X-VK-Token", server.token()}}, "true",
                                   "application/json");
  ASSERT_TRUE(held && held->status == 200);
  auto running = std::async(std::launch::async, [&] {
    return server.invoke<Json>("process_batch", {{"request", {{"jobs", {{(home / "held.mkv").string(), 0.25, true, nullptr}}}}}}, 120);
  });
  ASSERT_TRUE(wait_until([&] {
    for (auto& e : progress(events.text()))
      if (e["status"] == "processing" && e["inputPath"] == (home / "held.mkv").string()) return true;
    return false;
  }));
  EXPECT_TRUE(fs::exists(home / "held-0.25x.partial.mkv"));
  EXPECT_EQ(server.invoke<Json>("cancel_processing", Json::object()), (Json{{"ok", true}, {"value", true}}));
  Json cancelled = running.get();
  ASSERT_EQ(cancelled["ok"], true) << cancelled.dump();
  EXPECT_EQ(cancelled["value"]["items"][0]["error"],
            (Json{{"message", "Export cancelled."}, {"code", "cancelled"}, {"technical", nullptr}}));
  EXPECT_FALSE(fs::exists(home / "held-0.25x.partial.mkv"));
  EXPECT_FALSE(fs::exists(home / "held-0.25x.mkv"));
  EXPECT_TRUE(wait_until([&] { return progress(events.text()).back()["status"] == "cancelled"; }));
}

// A crash or kill of the program mid-export: its FFmpeg ends with it instead of running on as an
// orphan, and the next start removes the partial file it left, but not a file of the user's that
// has since taken the partial file's name.
TEST(ProcessDevserverTest, AKilledServerTakesItsFfmpegAlongAndTheNextStartRemovesThePartial) {
  testing::TempDir home("process-devserver-kill");
  const fs::path videos = home / "Vidéos 動画";
  fs::create_directories(videos);
  make_clip(videos / "première prise.mkv", 30, true, "640x360");
  fs::copy_file(videos / "première prise.mkv", videos / "seconde.mkv");
  const fs::path kept = videos / "première prise-0.25x.partial.mkv";
  const fs::path reused = videos / "seconde-0.25x.partial.mkv";
  const fs::path records = home / "data" / "com.volakesti.desktop" / "reserved-partials";
  // By the whole path: no other test's FFmpeg writes there.
  auto writers = [](const fs::path& partial) { return processes_mentioning(partial.string()); };
  // Orphans below this test become its children: their groups keep a parent in the session, so
  // the kernel does not hang up the stopped FFmpeg below, and only the program's own arrangement
  // can end it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // Whatever happens, no FFmpeg of this test outlives it.
  struct EndWriters {
    std::function<void()> end;
    ~EndWriters() { end(); }
  } end_writers{[&] {
    for (const fs::path& p : {kept, reused})
      for (const std::string& pid : writers(p)) ::kill(std::stoi(pid), SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }};
  {
    test_support::Devserver server(VK_DEVSERVER, home);
    ASSERT_EQ(server.failure(), "");
    std::vector<std::future<std::pair<int, std::string>>> calls;
    for (const char* name : {"première prise.mkv", "seconde.mkv"}) {
      const Json args = {{"request", {{"inputPath", (videos / name).string()}, {"speed", 0.25}, {"preservePitch", true}}}};
      calls.push_back(std::async(std::launch::async, [&server, body = args.dump()] {
        return server.post("process_video", body, server.token(), 600);
      }));
    }
    // Each FFmpeg is stopped once it has begun writing: from then on only a kill ends it, so what
    // follows does not depend on how fast it encodes.
    for (const fs::path& partial : {kept, reused}) {
      ASSERT_TRUE(wait_until([&] {
        auto pids = writers(partial);
        if (pids.empty() || !has_bytes(partial)) return false;
        for (const std::string& pid : pids) ::kill(std::stoi(pid), SIGSTOP);
        return true;
      }));
    }
    server.kill_abruptly();
    for (auto& call : calls) EXPECT_EQ(call.get().first, 0);  // the connections broke off unanswered
    EXPECT_TRUE(wait_until([&] { return writers(kept).empty() && writers(reused).empty(); }))
        << "FFmpeg runs on without the program";
    EXPECT_TRUE(fs::exists(kept));  // nobody was left to remove it
    // Meanwhile a file of the user's comes to bear the second partial file's name.
    test_support::write_file(home / "mine", "the user's own file");
    fs::rename(home / "mine", reused);
  }
  test_support::Devserver again(VK_DEVSERVER, home);
  ASSERT_EQ(again.failure(), "");
  EXPECT_TRUE(wait_until([&] { return !fs::exists(records) || fs::is_empty(records); }));
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(test_support::read_file(reused), "the user's own file");
  EXPECT_EQ(files_in(videos), (std::vector<std::string>{"première prise.mkv", "seconde-0.25x.partial.mkv", "seconde.mkv"}));
}

// FFprobe stuck on a file it never finishes reading (a pipe nobody writes to): a devserver of its
// own, beside a stand-in FFprobe that answers its version check and then waits for good.
class StuckFfprobe : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    fs::copy_file(VK_DEVSERVER, bin_ / "devserver");
    fs::permissions(bin_ / "devserver", fs::perms::owner_all);
    fs::create_symlink(kFfmpeg, bin_ / "ffmpeg");
    ASSERT_EQ(::mkfifo((home_ / "never").c_str(), 0600), 0);
    // Each start notes itself in "started" before it waits: the gate the test waits for.
    testing::write_script(bin_ / "ffprobe", "[ \"$1\" = -version ] && exit 0\necho started >> '" + started().string() +
                                                "'\nread line < '" + (home_ / "never").string() + "'");
    make_clip(clip_, 1);
  }
  // Whatever happens, no stand-in of this test outlives it.
  void TearDown() override {
    for (const std::string& pid : stand_ins()) ::kill(std::stoi(pid), SIGKILL);
  }

  fs::path started() const { return home_ / "started"; }
  bool has_started() const { return has_bytes(started()); }
  std::vector<std::string> stand_ins() const { return processes_mentioning((bin_ / "ffprobe").string()); }

  testing::TempDir home_{"process-devserver-stuck"};
  const fs::path bin_ = home_ / "bin";
  const fs::path clip_ = home_ / "clip.mp4";
};

// A batch's cancel ends the inspection the batch waits on, and the batch answers it as cancelled.
TEST_F(StuckFfprobe, ABatchCancelEndsTheInspectionItWaitsOn) {
  test_support::Devserver server(bin_ / "devserver", home_);
  ASSERT_EQ(server.failure(), "");
  auto batch = std::async(std::launch::async, [&] {
    return server.invoke<Json>("process_batch", {{"request", {{"jobs", {{clip_.string(), 2, true, nullptr}}}}}}, 90);
  });
  ASSERT_TRUE(wait_until([&] { return has_started(); }));
  EXPECT_EQ(server.invoke<Json>("cancel_processing", Json::object(), 90), (Json{{"ok", true}, {"value", true}}));
  Json cancelled = batch.get();
  ASSERT_TRUE(cancelled.is_object()) << "the batch still waits on FFprobe";
  EXPECT_EQ(cancelled["ok"], true) << cancelled.dump();
  EXPECT_EQ(cancelled["value"]["items"][0]["error"],
            (Json{{"message", "Export cancelled."}, {"code", "cancelled"}, {"technical", nullptr}}));
  EXPECT_TRUE(wait_until([&] { return stand_ins().empty(); }, std::chrono::seconds(60)));
}

// An inspection still waiting when the program dies ends with it instead of living on as an orphan.
TEST_F(StuckFfprobe, AnInspectionEndsWithTheProgram) {
  test_support::Devserver server(bin_ / "devserver", home_);
  ASSERT_EQ(server.failure(), "");
  auto inspection = std::async(std::launch::async, [&] {
    return server.post("inspect_video", Json{{"path", clip_.string()}}.dump(), server.token(), 600);
  });
  ASSERT_TRUE(wait_until([&] { return has_started(); }));
  server.kill_abruptly();
  EXPECT_EQ(inspection.get().first, 0);  // the connection broke off unanswered
  EXPECT_TRUE(wait_until([&] { return stand_ins().empty(); }, std::chrono::seconds(60)))
      << "FFprobe runs on without the program";
}

}  // namespace
}  // namespace vk::media
