#pragma once
// The FFmpeg and FFprobe sidecars: where they are, whether each runs, and how a failure to load
// them reads.
// Nothing of the status is cached: every status looks for both programs again and runs both again.
#include <filesystem>
#include <string>
#include <string_view>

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

// Whether the FFmpeg at `ffmpeg` has the filter `name` (asked with "-h filter=<name>"). Asked once
// per program file and filter, then remembered: the answer is the build's and does not change while
// the file stays. A program that cannot be asked has none.
bool ffmpeg_has_filter(const std::filesystem::path& ffmpeg, std::string_view name);

// Whether a tool's error output is a dynamic loader's complaint about a missing library.
bool is_missing_library_error(std::string_view text);

// What an inspection or an export answers when the sidecars are there but do not start, or a
// loader's complaint shows that they cannot.
inline constexpr std::string_view kToolsFailedToStart = "Media tools failed to start on this device. Reinstall VolaKesti.";

}  // namespace vk::media
