// The export commands through the real devserver binary: a batch of two with its progress events
// on GET /events, and a cancel during an export held running.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vk::media
