// Text files under a video's name that name other files or URLs (an ffconcat list, an HLS
// playlist): the inspection, the export and the export's own FFmpeg arguments read none of what
// they name, and fetch nothing.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>
#include <tuple>

#include "media/containers.hpp"
#include "media/export_run.hpp"
#include "media/ffmpeg_args.hpp"
#include "media/ffprobe.hpp"
#include "media/test_support.hpp"
#include "support.hpp"

namespace vk::media {
namespace {
namespace fs = std::filesystem;
using namespace process_testing;
using testing::TempDir;

constexpr const char* kUnreadable = "Could not read this video. The file may be damaged or use an unsupported codec.";

// A loopback server that serves the other video to anyone and records every request.
class RecordingServer {
 public:
  explicit RecordingServer(std::string body) {
    server_.Get(".*", [this, body = std::move(body)](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req.path);
      }
      res.set_content(body, "video/mp4");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RecordingServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

// The text of each kind of file, naming the real video `other` (or its URL on `port`).
std::string naming_text(const std::string& kind, const fs::path& other, int port) {
  const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1.0,\n";
  if (kind == "ffconcat") return "ffconcat version 1.0\nfile " + other.filename().string() + "\n";
  if (kind == "hls-file") return playlist + "file://" + other.string() + "\n#EXT-X-ENDLIST\n";
  return playlist + "http://127.0.0.1:" + std::to_string(port) + "/other.mp4\n#EXT-X-ENDLIST\n";
}

class ForeignInput : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(ForeignInput, NothingItNamesIsReadOrFetched) {
  const auto& [kind, ext] = GetParam();
  TempDir dir("foreign-input");
  const fs::path other = dir / "other.mp4";
  make_clip(other, 1);
  RecordingServer server(test_support::read_file(other));
  ASSERT_GT(server.port(), 0);
  const fs::path named = dir / ("lecture." + ext);
  test_support::write_file(named, naming_text(kind, other, server.port()));
  const std::vector<std::string> before = files_in(dir.path());

  auto info = probe(named.string());
  ASSERT_FALSE(info) << "inspected as " << to_json(*info).dump();
  EXPECT_EQ(info.error(), core::JobError::failed(kUnreadable));

  ProcessRequest request;
  request.inputPath = named.string();
  request.speed = 2;
  request.preservePitch = true;
  auto exported = run_export(std::make_shared<core::RecordingAppHandle>("", ""), std::make_shared<ProcessManager>(),
                             request);
  ASSERT_FALSE(exported) << "exported " << exported->outputPath;
  EXPECT_EQ(exported.error(), core::JobError::failed(kUnreadable));
  EXPECT_EQ(files_in(dir.path()), before);

  // The export's own arguments, given the file as the inspection of a real video would have let
  // it through: FFmpeg refuses it too and writes nothing.
  const fs::path partial = dir / ("lecture-2x.partial." + ext);
  auto args = build_ffmpeg_args(named, partial, 2, true, true, *container_from_extension(ext));
  ASSERT_TRUE(args);
  auto run = platform::run_capture(kFfmpeg, *args);
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->status.success()) << "FFmpeg encoded what the file names";
  EXPECT_FALSE(has_bytes(partial));

  EXPECT_EQ(server.requests(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Files, ForeignInput,
                         ::testing::Combine(::testing::Values("ffconcat", "hls-file", "hls-url"),
                                            ::testing::Values("mp4", "mkv", "avi")),
                         [](const auto& info) {
                           std::string name = std::get<0>(info.param) + "_" + std::get<1>(info.param);
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace vk::media
