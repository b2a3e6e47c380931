// get_media_tools_status and inspect_video through the real devserver, with temporary per-user
// folders and clips made by FFmpeg.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/json.hpp"
#include "devserver.hpp"
#include "media/test_clips.hpp"
#include "media/test_support.hpp"

namespace vk::media {
namespace {
namespace fs = std::filesystem;
using Json = core::json::Json;  // keeps the answer's key order

// Walks the object with its own iterator, so the keys come back in the order the server wrote them
// and the comparisons below check field order, not only field presence.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(MediaDevserverTest, ToolsStatusAndInspection) {
  testing::TempDir home("media-devserver");
  // The server runs from the VK_DEVSERVER binary with the temporary folder as its home; an empty
  // failure text and a positive port must both hold before any command is sent.
  test_support::Devserver server(VK_DEVSERVER, home);
  ASSERT_EQ(server.failure(), "");
  ASSERT_GT(server.port(), 0);

  Json status = server.invoke("get_media_tools_status", Json::object());
  ASSERT_EQ(status["ok"], true) << status.dump();
  EXPECT_EQ(status["value"]["ready"], true);
  // The status answer must list its four parts in exactly this order, with "ready" last.
  EXPECT_EQ(keys_of(status["value"]), (std::vector<std::string>{"targetTriple", "ffmpeg", "ffprobe", "ready"}));
  // The expected ffprobe location is the folder holding the devserver binary, joined with
  // "ffprobe".
  EXPECT_EQ(status["value"]["ffprobe"]["expectedPath"], (fs::path(VK_DEVSERVER).parent_path() / "ffprobe").string());

  const fs::path clip = home / "talk.mp4";
  // The clip is copied into the temporary home so the answer's path and file name can be checked
  // against a known place.
  fs::copy_file(testing::clip({"mp4", true}), clip);
  Json info = server.invoke("inspect_video", {{"path", clip.string()}});
  ASSERT_EQ(info["ok"], true) << info.dump();
  EXPECT_EQ(keys_of(info["value"]),
            (std::vector<std::string>{"path", "fileName", "fileSizeBytes", "durationSecs", "width", "height",
                                      "frameRate", "hasVideo", "hasAudio", "container", "videoCodec", "audioCodec",
                                      "formatName"}));
  EXPECT_EQ(info["value"]["path"], clip.string());
  EXPECT_EQ(info["value"]["fileName"], "talk.mp4");
  // The duration is checked within 0.1 seconds of 2, not for equality.
  EXPECT_NEAR(info["value"]["durationSecs"].get<double>(), 2.0, 0.1);
  EXPECT_EQ(info["value"]["width"], 160);
  EXPECT_EQ(info["value"]["hasAudio"], true);

  // Failures reject with the shared error record.
  fs::create_directory(home / "folder.mp4");
  testing::write_file(home / "notes.txt", "text");
  testing::write_file(home / "noise.mp4", testing::noise(32 * 1024, 3));
  fs::copy_file(testing::audio_only_clip(), home / "tone.mp4");
  fs::copy_file(testing::clip({"avi", true}), home / "avi-inside.mp4");
  // Each case pairs a file name under the home with the exact message shown: missing.mp4 is never
  // created, folder.mp4 is a directory, notes.txt has a refused extension, noise.mp4 holds random
  // bytes, tone.mp4 holds sound only, and avi-inside.mp4 holds AVI content under an MP4 name.
  const std::pair<std::string, std::string> failures[] = {
      {"missing.mp4", "That file does not exist."},
      {"folder.mp4", "Please choose a video file."},
      {"notes.txt", "Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version."},
      {"noise.mp4", "Could not read this video. The file may be damaged or use an unsupported codec."},
      {"tone.mp4", "This file has no video stream. VolaKesti needs a video track."},
      {"avi-inside.mp4", "This file does not look like a mp4 video. Supported: MP4, M4V, MOV, MKV, WebM, AVI."},
  };
  for (const auto& [name, message] : failures) {
    SCOPED_TRACE(name);
    Json r = server.invoke("inspect_video", {{"path", (home / name).string()}});
    ASSERT_EQ(r["ok"], false) << r.dump();
    EXPECT_EQ(r["error"]["code"], "failed");
    EXPECT_EQ(r["error"]["message"], message);
    // The error record must carry a "technical" key, and for each of these failures its value is
    // null.
    EXPECT_TRUE(r["error"].contains("technical") && r["error"]["technical"].is_null());
  }

  // Matroska content under an MP4 name is only a warning.
  fs::copy_file(testing::clip({"mkv", false}), home / "mkv-inside.mp4");
  Json warned = server.invoke("inspect_video", {{"path", (home / "mkv-inside.mp4").string()}});
  ASSERT_EQ(warned["ok"], true) << warned.dump();
  // formatName gives the probed content, while container keeps the name taken from the file's
  // extension.
  EXPECT_EQ(warned["value"]["formatName"], "matroska,webm");
  EXPECT_EQ(warned["value"]["container"], "mp4");
}

}  // namespace
}  // namespace vk::media
