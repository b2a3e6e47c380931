// A NUL character inside a path from the page: the system calls would stop at it while the name
// and extension checks read the whole text, so one text would name two different paths. Every
// command that takes a path refuses it as a path that names nothing, before anything is created.
#include <gtest/gtest.h>

#include <future>

#include "app/services.hpp"
#include "commands/backend.hpp"
#include "core/app_handle_testing.hpp"
#include "core/log.hpp"
#include "media/test_support.hpp"
#include "support.hpp"

namespace vk {
namespace {
namespace fs = std::filesystem;
using namespace process_testing;

TEST(NulInPaths, EveryPathCommandRefusesItBeforeCreatingAnything) {
  log::configure(log::Config{});
  media::testing::TempDir root("nul-paths");
  const fs::path dir = root / "videos";
  fs::create_directories(dir / "out");
  make_clip(dir / "clip.mp4", 1);
  media::testing::write_file(dir / "notes.txt", "not a video");
  const fs::path config = root / "config" / "com.volakesti.desktop";
  commands::Backend backend(std::make_shared<core::RecordingAppHandle>(config, root / "logs"), 2);

  const std::string nul(1, '\0');
  const std::string clip_then_txt = (dir / "clip.mp4").string() + nul + ".txt";  // the system would read the clip
  const std::string notes_then_mp4 = (dir / "notes.txt").string() + nul + ".mp4";  // and here the notes
  const std::string out_then_junk = (dir / "out").string() + nul + "junk";
  auto request = [](const std::string& input, const nlohmann::json& out) {
    return nlohmann::json{{"inputPath", input}, {"speed", 2}, {"preservePitch", false}, {"outputDir", out}};
  };
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* message;
  };
  const Case cases[] = {
      {"inspect_video", {{"path", clip_then_txt}}, "That file does not exist."},
      {"inspect_video", {{"path", notes_then_mp4}}, "That file does not exist."},
      {"process_video", {{"request", request(notes_then_mp4, nullptr)}}, "That file does not exist."},
      {"process_video", {{"request", request((dir / "clip.mp4").string(), out_then_junk)}},
       "The output folder does not exist."},
      {"process_batch", {{"request", {{"jobs", {request(clip_then_txt, nullptr), request(notes_then_mp4, nullptr)}}}}},
       "That file does not exist."},
      {"save_export_dir", {{"exportDir", out_then_junk}}, "The export folder does not exist."},
      {"export_support_zip", {{"outputPath", (dir / "report").string() + nul + ".zip"}},
       "No save path was chosen for the support zip."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    std::promise<app::Reply> done;
    ASSERT_TRUE(backend.table.invoke(c.command, c.args.dump(), [&](app::Reply r) { done.set_value(std::move(r)); }));
    app::Reply reply = done.get_future().get();
    const bool ok = reply.has_value();
    const nlohmann::json answer = ok ? nlohmann::json::parse(*reply) : reply.error().value;
    if (std::string(c.command) == "process_batch") {
      // Like a missing file, each such job fails on its own.
      ASSERT_TRUE(ok) << answer.dump();
      ASSERT_EQ(answer["items"].size(), 2u);
      for (auto& item : answer["items"]) EXPECT_EQ(item["error"]["message"], c.message);
      // The hardware probe reads no disk for such a path.
      EXPECT_EQ(answer["hardware"]["diskKind"], "unknown");
    } else {
      ASSERT_FALSE(ok) << answer.dump();
      EXPECT_EQ(answer["message"], c.message);
      EXPECT_EQ(answer["technical"], nullptr);
    }
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"clip.mp4", "notes.txt", "out"}));
    EXPECT_TRUE(files_in(dir / "out").empty());
    EXPECT_FALSE(fs::exists(config));
  }

  std::promise<app::Reply> done;
  backend.table.invoke("get_hardware_profile", nlohmann::json{{"pathHint", "/" + nul + "x"}}.dump(),
                       [&](app::Reply r) { done.set_value(std::move(r)); });
  app::Reply profile = done.get_future().get();
  ASSERT_TRUE(profile);
  EXPECT_EQ(nlohmann::json::parse(*profile)["diskKind"], "unknown");
}

}  // namespace
}  // namespace vk
