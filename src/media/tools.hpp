#pragma once
// The FFmpeg and FFprobe sidecars: where they are, whether each runs, and small helpers shared by
// inspection and export (bounded error details, loader-failure wording, same-file test).
// Nothing is cached: every status looks for both programs again and runs both again.
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/json.hpp"

namespace vk::media {

struct ToolStatus {
  std::string name;          // "ffmpeg" or "ffprobe"
  std::string expectedPath;  // display form of the resolved path
  bool present = false;      // a regular file (links followed)
  bool runnable = false;     // "-version" started and exited with code 0
};

struct MediaToolsStatus {
  std::string targetTriple;
  ToolStatus ffmpeg;
  ToolStatus ffprobe;
  bool ready = false;  // both runnable
};

core::json::Json to_json(const ToolStatus& status);
core::json::Json to_json(const MediaToolsStatus& status);

// The sidecar beside the running executable, else the development fallback
// <source tree>/binaries/<name>-<target triple> (returned unchecked).
std::filesystem::path resolve_sidecar(std::string_view name);
// The folder in which the development fallback looks.
std::filesystem::path development_binaries_dir();
ToolStatus probe_tool(std::string_view name, const std::filesystem::path& path);
MediaToolsStatus media_tools_status();

// Starts `work` on a thread of its own so that it runs beside the caller's; without a thread to
// spare it runs when its answer is taken. An answer never taken is waited for when the future goes.
template <class F>
std::future<std::invoke_result_t<F>> start_beside(F work) {
  try {
    return std::async(std::launch::async, std::move(work));
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(work));
  }
}

// Trimmed `text`, cut at a character boundary to at most `limit` bytes with "…" appended when cut.
std::string truncate_detail(std::string_view text, std::size_t limit);
// Whether a tool's error output is a dynamic loader's complaint about a missing library.
bool is_missing_library_error(std::string_view text);
// Whether two paths name the same file (canonical forms when both exist, else the paths as given;
// compared component by component).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// The paths as written, component by component ("/" and "\\" separate; empty and "." parts and a
// trailing separator are ignored; drive letters ignore case).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vk::media
