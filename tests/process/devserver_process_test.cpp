// The export commands through the real devserver binary: a batch of two with its progress events
// on GET /events, and a cancel during a long export.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <mutex>
#include <thread>

#include "core/json.hpp"
#include "media/test_support.hpp"
#include "platform/process.hpp"
#include "support.hpp"

namespace vk::media {
namespace {
namespace fs = std::filesystem;
using namespace process_testing;
using Json = nlohmann::json;

class Devserver {
 public:
  explicit Devserver(const fs::path& home) {
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    auto spawned = platform::Child::spawn(VK_DEVSERVER, {"--port", "0", "--token", "t0k"},
                                          {platform::Stream::Null, platform::Stream::Pipe, platform::Stream::Inherit});
    if (!spawned) return;
    child_.emplace(std::move(spawned).value());
    std::string line;
    char c;
    while (::read(child_->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    std::sscanf(line.c_str(), "devserver listening on http://127.0.0.1:%d", &port_);
    drain_ = std::thread([out = child_->take_stdout()] {
      char buf[4096];
      while (::read(out.get(), buf, sizeof buf) > 0) {
      }
    });
    // Every event frame, as the page's stream reader receives them.
    events_client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    events_ = std::thread([this] {
      events_client_->Get("/events", {{"X-VK-Token", "t0k"}}, [this](const char* data, size_t n) {
        std::lock_guard lock(mu_);
        stream_.append(data, n);
        return true;
      });
    });
  }
  ~Devserver() {
    if (events_client_) events_client_->stop();
    if (events_.joinable()) events_.join();
    child_.reset();
    if (drain_.joinable()) drain_.join();
  }
  int port() const { return port_; }

  Json invoke(const std::string& command, const Json& args) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(120);
    auto res = client.Post("/invoke/" + command, {{"X-VK-Token", "t0k"}}, args.dump(), "application/json");
    return res ? Json::parse(res->body) : Json(nullptr);
  }

  // The payloads of the "process-progress" frames received so far.
  std::vector<Json> progress() {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    const std::string tag = "event: process-progress\ndata: ";
    for (std::size_t at = stream_.find(tag); at != std::string::npos; at = stream_.find(tag, at + 1)) {
      std::size_t start = at + tag.size(), end = stream_.find('\n', start);
      if (end != std::string::npos) out.push_back(Json::parse(stream_.substr(start, end - start)));
    }
    return out;
  }

 private:
  std::optional<platform::Child> child_;
  std::thread drain_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> events_client_;
  std::thread events_;
  std::mutex mu_;
  std::string stream_;
};

TEST(ProcessDevserverTest, BatchOfTwoThenCancelDuringALongExport) {
  testing::TempDir home("process-devserver");
  make_clip(home / "one.mp4", 1);
  make_clip(home / "two.mov", 1);
  make_clip(home / "long.mkv", 40, true, "640x360");
  Devserver server(home.path());
  ASSERT_GT(server.port(), 0);

  Json batch = server.invoke(
      "process_batch", {{"request", {{"jobs", {{{"inputPath", (home / "one.mp4").string()}, {"speed", 2}, {"preservePitch", true}},
                                               {{"inputPath", (home / "two.mov").string()}, {"speed", 0.5}, {"preservePitch", false}}}}}}});
  ASSERT_EQ(batch["ok"], true) << batch.dump();
  ASSERT_EQ(batch["value"]["items"].size(), 2u);
  for (auto& item : batch["value"]["items"]) EXPECT_EQ(item["ok"], true) << item.dump();
  EXPECT_TRUE(fs::exists(home / "one-2x.mp4"));
  EXPECT_TRUE(fs::exists(home / "two-0.5x.mov"));
  ASSERT_TRUE(wait_until([&] {
    int completed = 0;
    for (auto& e : server.progress()) completed += e["status"] == "completed";
    return completed == 2;
  }));

  auto running = std::async(std::launch::async, [&] {
    return server.invoke("process_batch", {{"request", {{"jobs", {{(home / "long.mkv").string(), 0.25, true, nullptr}}}}}});
  });
  ASSERT_TRUE(wait_until([&] { return has_bytes(home / "long-0.25x.partial.mkv"); }));
  EXPECT_EQ(server.invoke("cancel_processing", Json::object()), (Json{{"ok", true}, {"value", true}}));
  Json cancelled = running.get();
  ASSERT_EQ(cancelled["ok"], true) << cancelled.dump();
  EXPECT_EQ(cancelled["value"]["items"][0]["error"],
            (Json{{"message", "Export cancelled."}, {"code", "cancelled"}, {"technical", nullptr}}));
  EXPECT_FALSE(fs::exists(home / "long-0.25x.partial.mkv"));
  EXPECT_FALSE(fs::exists(home / "long-0.25x.mkv"));
  EXPECT_TRUE(wait_until([&] { return server.progress().back()["status"] == "cancelled"; }));
}

}  // namespace
}  // namespace vk::media
