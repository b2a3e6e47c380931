/*
 * Locates the FFmpeg and ffprobe executables, checks each by its presence and a -version run, and
 * reports both in one status that can be written to JSON. ffmpeg_has_filter asks a given ffmpeg
 * about one filter and remembers the answer per file, modification time and filter name.
 * is_missing_library_error spots dynamic-loader failures in text.
 */
#include "media/tools.hpp"

#include <array>
#include <map>
#include <mutex>
#include <tuple>
#include <system_error>
#include <vector>

#include "core/identity.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

#ifndef VK_PACKAGE_DIR
#error "VK_PACKAGE_DIR must name the source tree"
#endif

namespace vk::media {
namespace fs = std::filesystem;

namespace {
bool names_regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows links; errors count as "not a file"
}

}  // namespace

core::json::Json to_json(const ToolStatus& s) {
  core::json::Json j;
  j["name"] = s.name;
  j["expectedPath"] = s.expectedPath;
  j["present"] = s.present;
  j["runnable"] = s.runnable;
  return j;
}

core::json::Json to_json(const MediaToolsStatus& s) {
  core::json::Json j;
  j["targetTriple"] = s.targetTriple;
  j["ffmpeg"] = to_json(s.ffmpeg);
  j["ffprobe"] = to_json(s.ffprobe);
  j["ready"] = s.ready;
  return j;
}

fs::path development_binaries_dir() { return fs::path(VK_PACKAGE_DIR) / "binaries"; }

// The file beside the running executable wins. Otherwise, or when the executable's path is
// unknown, the development folder is used without checking that the file exists, e.g.
// binaries/ffprobe-<target triple>.
fs::path resolve_sidecar(std::string_view name) {
  if (auto exe = platform::current_exe()) {
    fs::path beside = exe->parent_path() / std::string(name);
    if (names_regular_file(beside)) return beside;
  }
  return development_binaries_dir() / (std::string(name) + "-" + std::string(identity::kTargetTriple));
}

ToolStatus probe_tool(std::string_view name, const fs::path& path) {
  ToolStatus s;
  s.present = names_regular_file(path);
  s.expectedPath = core::text::display(path);
  s.name = std::string(name);
  // A run is tried only for a file that exists; a failed launch or a non-zero exit sets runnable
  // to false.
  if (s.present) {
    auto run = platform::run_quiet(path, {"-version"});
    s.runnable = run && run->success();
  }
  return s;
}

MediaToolsStatus media_tools_status() {
  fs::path ffmpeg = resolve_sidecar("ffmpeg");
  fs::path ffprobe = resolve_sidecar("ffprobe");
  MediaToolsStatus s;
  // The two "-version" runs are independent: run them side by side, which halves the wait that
  // every inspection and export pays.
  auto ffmpeg_status = core::start_beside([&] { return probe_tool("ffmpeg", ffmpeg); });
  s.ffprobe = probe_tool("ffprobe", ffprobe);
  // get() waits for the other run, which must end before this function returns because its lambda
  // holds references to locals.
  s.ffmpeg = ffmpeg_status.get();
  s.ready = s.ffmpeg.runnable && s.ffprobe.runnable;
  s.targetTriple = std::string(identity::kTargetTriple);
  return s;
}

// The key includes the file's modification time, so a replaced binary is asked again. A file whose
// time cannot be read is treated as lacking the filter.
bool ffmpeg_has_filter(const fs::path& ffmpeg, std::string_view name) {
  std::error_code ec;
  const auto written = fs::last_write_time(ffmpeg, ec);
  if (ec) return false;
  using Key = std::tuple<std::string, fs::file_time_type, std::string>;
  static std::mutex mu;
  static std::map<Key, bool> known;
  Key key{ffmpeg.string(), written, std::string(name)};
  {
    std::lock_guard lock(mu);
    if (auto it = known.find(key); it != known.end()) return it->second;
  }
  // A build without the filter answers "Unknown filter '<name>'." (and exit code 0); one with it
  // begins its help with "Filter <name>".
  auto run = platform::run_capture(ffmpeg, {"-hide_banner", "-h", "filter=" + std::string(name)});
  if (!run || !run->status.success()) return false;  // not remembered: the next export asks again
  // A starts-with test: rfind at position 0 only matches a prefix.
  const bool has = run->out.rfind("Filter " + std::string(name) + "\n", 0) == 0;
  // The lock is not held during the run, so two callers may both ask; emplace keeps whichever
  // answer was stored first.
  std::lock_guard lock(mu);
  known.emplace(std::move(key), has);
  return has;
}

bool is_missing_library_error(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kPhrases = {
      "dyld", "library not loaded", "image not found", "error while loading shared libraries",
      "the code execution cannot proceed because"};
  // Lower-casing the text first lets the lower-case phrases match any case, e.g. Library not
  // loaded.
  std::string lower = core::text::ascii_lower(text);
  for (std::string_view p : kPhrases)
    if (lower.find(p) != std::string::npos) return true;
  return false;
}

}  // namespace vk::media
