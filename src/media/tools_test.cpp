/*
 * Tests the sidecar lookup, the probing of each tool, the filter question and the loader-message
 * check. The status cases run inside a copy of a helper executable placed in a temporary folder,
 * so that "beside the running executable" means that folder. Each case arranges files there, runs
 * the helper with "status" and compares the JSON it prints. The filter test shows that a failure
 * is not remembered, and that a program file whose write time changed is asked again.
 */
#include "media/tools.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/json.hpp"
#include "media/test_support.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

namespace vk::media {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// The sidecars beside the test executable are expected to be ready. The compact JSON fixes the key
// order: targetTriple, ffmpeg, ffprobe, ready.
TEST(ToolsTest, RealSidecarsBesideTheExecutableAreReady) {
  fs::path dir = platform::current_exe()->parent_path();
  MediaToolsStatus s = media_tools_status();
  EXPECT_TRUE(s.ready);
  EXPECT_EQ(s.ffmpeg.expectedPath, (dir / "ffmpeg").string());
  EXPECT_EQ(s.ffprobe.expectedPath, (dir / "ffprobe").string());
  EXPECT_EQ(core::json::compact(to_json(s)),
            "{\"targetTriple\":\"x86_64-unknown-linux-gnu\",\"ffmpeg\":{\"name\":\"ffmpeg\",\"expectedPath\":\"" +
                (dir / "ffmpeg").string() + "\",\"present\":true,\"runnable\":true},\"ffprobe\":{\"name\":\"ffprobe\"," +
                "\"expectedPath\":\"" + (dir / "ffprobe").string() + "\",\"present\":true,\"runnable\":true},\"ready\":true}");
}

// Runs a copy of the helper executable from `dir` and answers the status it saw there.
core::json::Json status_seen_from(const fs::path& dir) {
  // The copy makes the helper's own executable live in `dir`, so the lookup it runs looks there
  // first.
  fs::path exe = dir / "probe-helper";
  fs::copy_file(VK_SIDECAR_PROBE_EXE, exe, fs::copy_options::overwrite_existing);
  auto r = platform::run_capture(exe, {"status"});
  // When the run fails, "null" is parsed instead, so the expectations that follow fail rather than
  // read a result that does not exist.
  EXPECT_TRUE(r && r->status.success());
  return core::json::Json::parse(r ? r->out : "null");
}

TEST(ToolsTest, SidecarLookupBesideTheExecutableAndFallback) {
  // The fallback names carry the target triple as a suffix, as resolve_sidecar builds them; each
  // case whose tool is not beside expects these exact strings.
  const std::string fallback_ffmpeg = (development_binaries_dir() / "ffmpeg-x86_64-unknown-linux-gnu").string();
  const std::string fallback_ffprobe = (development_binaries_dir() / "ffprobe-x86_64-unknown-linux-gnu").string();
  // The build fills the fallback folder, so fallback paths are present and runnable.
  ASSERT_TRUE(fs::is_regular_file(fallback_ffmpeg));

  // `arrange` fills the folder; the `beside` flags choose which expectedPath is expected, and the
  // `runnable` flags give the expected probe result.
  struct Case {
    const char* name;
    void (*arrange)(const fs::path& dir);
    bool ffmpeg_beside, ffprobe_beside;
    bool ffmpeg_runnable, ffprobe_runnable;
  };
  const Case cases[] = {
      {"both beside",
       [](const fs::path& d) {
         // Links to the real programs: "present" follows links, so these count as regular files.
         fs::create_symlink(VK_FFMPEG_EXE, d / "ffmpeg");
         fs::create_symlink(VK_FFPROBE_EXE, d / "ffprobe");
       },
       true, true, true, true},
      {"neither beside", [](const fs::path&) {}, false, false, true, true},
      {"folder named ffmpeg",
       [](const fs::path& d) {
         // A folder is not a regular file, so ffmpeg falls back to the development binary, which
         // is runnable.
         fs::create_directory(d / "ffmpeg");
         fs::create_symlink(VK_FFPROBE_EXE, d / "ffprobe");
       },
       false, true, true, true},
      {"ffmpeg fails -version",
       [](const fs::path& d) {
         // The script is found beside the executable and is present, but it exits with 1, so it is
         // not runnable; a failing run does not cause a fallback.
         testing::write_script(d / "ffmpeg", "exit 1");
         fs::create_symlink(VK_FFPROBE_EXE, d / "ffprobe");
       },
       true, true, false, true},
      {"ffprobe not executable",
       [](const fs::path& d) {
         fs::create_symlink(VK_FFMPEG_EXE, d / "ffmpeg");
         // The file is found beside the executable, but it cannot be started as a program.
         testing::write_file(d / "ffprobe", "not a program");
       },
       true, true, true, false},
      // Each "-version" run answers only once the other one has started: both runnable only when
      // the two run side by side (one after the other, the first gives up and fails).
      {"each waits for the other",
       [](const fs::path& d) {
         // Each script touches its own ".started" marker, then checks for the other's marker every
         // 0.05 s, up to 1200 times (about 60 s), before exiting with 1.
         const char* wait_for = R"(d=$(dirname "$0"); touch "$d/$(basename "$0").started"; n=0
while [ ! -e "$d/$OTHER.started" ]; do n=$((n+1)); [ $n -gt 1200 ] && exit 1; sleep 0.05; done)";
         testing::write_script(d / "ffmpeg", std::string("OTHER=ffprobe\n") + wait_for);
         testing::write_script(d / "ffprobe", std::string("OTHER=ffmpeg\n") + wait_for);
       },
       true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case keeps one case's files out of the next.
    TempDir dir("sidecars");
    c.arrange(dir.path());
    core::json::Json s = status_seen_from(dir.path());
    EXPECT_EQ(s["targetTriple"], "x86_64-unknown-linux-gnu");
    EXPECT_EQ(s["ffmpeg"]["expectedPath"], c.ffmpeg_beside ? (dir / "ffmpeg").string() : fallback_ffmpeg);
    EXPECT_EQ(s["ffprobe"]["expectedPath"], c.ffprobe_beside ? (dir / "ffprobe").string() : fallback_ffprobe);
    // Present in every case, because both the beside path and the fallback path exist.
    EXPECT_EQ(s["ffmpeg"]["present"], true);
    EXPECT_EQ(s["ffmpeg"]["runnable"], c.ffmpeg_runnable);
    EXPECT_EQ(s["ffprobe"]["runnable"], c.ffprobe_runnable);
    EXPECT_EQ(s["ready"], c.ffmpeg_runnable && c.ffprobe_runnable);
  }
}

TEST(ToolsTest, MissingFileIsNeitherPresentNorRunnable) {
  TempDir dir("missing-tool");
  // Even when the file is missing, the name and the path are still reported.
  ToolStatus s = probe_tool("ffprobe", dir / "ffprobe");
  EXPECT_EQ(s.name, "ffprobe");
  EXPECT_EQ(s.expectedPath, (dir / "ffprobe").string());
  EXPECT_FALSE(s.present);
  EXPECT_FALSE(s.runnable);
}

// The answer of the real FFmpeg, and of programs that cannot answer; a program replaced by a build
// without the filter is asked again.
TEST(ToolsTest, FfmpegFiltersAreAskedOfTheProgram) {
  const fs::path ffmpeg = resolve_sidecar("ffmpeg");
  EXPECT_TRUE(ffmpeg_has_filter(ffmpeg, "rubberband")) << "the packaged FFmpeg has librubberband";
  EXPECT_TRUE(ffmpeg_has_filter(ffmpeg, "atempo"));
  // "rubber" is a prefix of "rubberband" and must not match, so the whole filter name has to
  // match.
  EXPECT_FALSE(ffmpeg_has_filter(ffmpeg, "rubber"));
  EXPECT_FALSE(ffmpeg_has_filter(ffmpeg, "no-such-filter"));

  TempDir dir("filters");
  // This path does not exist yet, so the answer is false.
  EXPECT_FALSE(ffmpeg_has_filter(dir / "ffmpeg", "atempo"));  // missing
  testing::write_script(dir / "ffmpeg", "exit 1");
  EXPECT_FALSE(ffmpeg_has_filter(dir / "ffmpeg", "atempo"));  // fails
  testing::write_script(dir / "ffmpeg", "printf 'Filter atempo\\n  Adjust audio tempo.\\n'");
  // The same path answered false twice before; the true answer now shows that those failures were
  // not cached.
  EXPECT_TRUE(ffmpeg_has_filter(dir / "ffmpeg", "atempo"));  // a failure was not remembered
  testing::write_script(dir / "ffmpeg", "echo \"Unknown filter 'atempo'.\"");
  // Moving the write time ahead makes the replaced script differ from the remembered file; without
  // this, the cached true would stand.
  fs::last_write_time(dir / "ffmpeg", fs::file_time_type::clock::now() + std::chrono::seconds(10));
  EXPECT_FALSE(ffmpeg_has_filter(dir / "ffmpeg", "atempo"));
}

// Phrases from three dynamic loaders are checked; the upper-case "NOT" is still matched, while
// empty text and an ordinary FFmpeg error are not.
TEST(ToolsTest, MissingLibraryPhrases) {
  EXPECT_TRUE(is_missing_library_error("dyld: Library NOT Loaded: @rpath/libavcodec.dylib"));
  EXPECT_TRUE(is_missing_library_error(
      "ffprobe: error while loading shared libraries: libavdevice.so.59: cannot open shared object file"));
  EXPECT_TRUE(is_missing_library_error("The code execution cannot proceed because avcodec-61.dll was not found."));
  EXPECT_FALSE(is_missing_library_error(""));
  EXPECT_FALSE(is_missing_library_error("Invalid data found when processing input"));
}

}  // namespace
}  // namespace vk::media
