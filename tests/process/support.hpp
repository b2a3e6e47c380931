#pragma once
// Fixtures of the export tests: clips made with FFmpeg's generators, what FFprobe says about an
// output, and which running processes still mention a folder.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/app_handle_testing.hpp"
#include "core/json.hpp"
#include "platform/process.hpp"

namespace vk::process_testing {
namespace fs = std::filesystem;

// The programs CMake found.
inline const fs::path kFfmpeg = VK_FFMPEG_EXE;
inline const fs::path kFfprobe = VK_FFPROBE_EXE;

// A test-pattern clip: `secs` long, `size` frames, a sine tone unless `audio` is false. The codecs
// follow the container so that every kind is a real file of its own family.
inline void make_clip(const fs::path& out, double secs, bool audio = true, const std::string& size = "160x120") {
  const std::string ext = out.extension().string();
  std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=" + size + ":rate=50:duration=" + std::to_string(secs)};
  if (audio) {
    // The tone ends a little before the picture, so that the container's length is the video's
    // and the audio encoder's priming samples do not blur the duration checks.
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(secs - 0.1)});
  }
  if (ext == ".webm") {
    args.insert(args.end(), {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"});
    if (audio) args.insert(args.end(), {"-c:a", "libopus"});
  } else {
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    // Matroska takes PCM, which has no encoder delay to shift the picture's start time.
    if (audio) args.insert(args.end(), {"-c:a", ext == ".avi" ? "libmp3lame" : ext == ".mkv" ? "pcm_s16le" : "aac"});
  }
  args.push_back(out.string());
  auto r = platform::run_capture(kFfmpeg, args);
  if (!r || !r->status.success()) throw std::runtime_error("could not make clip " + out.string() + ": " + (r ? r->err : r.error()));
}

// Moves the `udta` box of an MP4's `moov` ahead of its `trak` boxes, as some taggers write it, so
// that a cover kept there is read before the tracks. `moov` keeps its size and `mdat` its place,
// so the chunk offsets stay right. Throws on a file it cannot rearrange: a fixture fault.
inline void move_user_data_first(const fs::path& file) {
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto size_at = [&](std::size_t at) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n = n << 8 | static_cast<unsigned char>(bytes[at + i]);
    return static_cast<std::size_t>(n);
  };
  auto fault = [&](const std::string& what) { return std::runtime_error(what + " in " + file.string()); };
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += size_at(at)) {
    if (size_at(at) < 8) throw fault("a box size this helper does not read");
    if (bytes.compare(at + 4, 4, "moov") != 0) continue;
    const std::size_t end = at + size_at(at);
    std::string user_data, others;
    for (std::size_t child = at + 8; child < end; child += size_at(child)) {
      if (size_at(child) < 8) throw fault("a box size this helper does not read");
      (bytes.compare(child + 4, 4, "udta") == 0 ? user_data : others) += bytes.substr(child, size_at(child));
    }
    if (user_data.empty()) throw fault("no udta box");
    bytes.replace(at + 8, end - at - 8, user_data + others);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw fault("could not rewrite");
    return;
  }
  throw fault("no moov box");
}

struct Streams {
  std::optional<double> duration;
  bool video = false;
  bool audio = false;
};

inline Streams inspect(const fs::path& file) {
  auto r = platform::run_capture(kFfprobe, {"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                                            file.string()});
  Streams s;
  if (!r || !r->status.success()) return s;
  auto j = nlohmann::json::parse(r->out, nullptr, false);
  if (j.is_discarded()) return s;
  if (j.contains("format") && j["format"].contains("duration")) s.duration = std::stod(j["format"]["duration"].get<std::string>());
  for (auto& st : j["streams"]) {
    if (st["codec_type"] == "video") s.video = true;
    if (st["codec_type"] == "audio") s.audio = true;
  }
  return s;
}

// Each stream's kind ("video", "audio") with its own duration and picture size, as FFprobe reads them.
struct StreamInfo {
  std::string kind;
  double duration = 0;
  int width = 0, height = 0;
  int sample_rate = 0;
};

inline std::vector<StreamInfo> streams_of(const fs::path& file) {
  auto r = platform::run_capture(kFfprobe, {"-v", "error", "-print_format", "json", "-show_streams", file.string()});
  std::vector<StreamInfo> out;
  if (!r || !r->status.success()) return out;
  auto j = nlohmann::json::parse(r->out, nullptr, false);
  if (j.is_discarded()) return out;
  for (auto& st : j["streams"]) {
    StreamInfo s;
    s.kind = st.value("codec_type", "");
    if (st.contains("duration")) s.duration = std::stod(st["duration"].get<std::string>());
    s.width = st.value("width", 0);
    s.height = st.value("height", 0);
    if (st.contains("sample_rate")) s.sample_rate = std::stoi(st["sample_rate"].get<std::string>());
    out.push_back(s);
  }
  return out;
}

// Where each stream's packets begin and end, read from the packets themselves (Matroska keeps no
// per-stream duration), with the stream's kind ("video", "audio", …) and the file's own duration.
struct Span {
  std::string kind;
  double start = 0, end = 0;
  double length() const { return end - start; }
};
struct Layout {
  std::vector<Span> streams;
  std::optional<double> format_duration;
  std::size_t chapters = 0;
  const Span* first(const std::string& kind) const {
    for (const Span& s : streams)
      if (s.kind == kind) return &s;
    return nullptr;
  }
};

inline Layout layout_of(const fs::path& file) {
  auto r = platform::run_capture(kFfprobe, {"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                                            "-show_chapters", "-show_entries",
                                            "packet=stream_index,pts_time,duration_time", file.string()});
  Layout out;
  if (!r || !r->status.success()) return out;
  auto j = nlohmann::json::parse(r->out, nullptr, false);
  if (j.is_discarded()) return out;
  for (auto& st : j["streams"]) out.streams.push_back({st.value("codec_type", ""), 1e9, -1e9});
  if (j.contains("format") && j["format"].contains("duration"))
    out.format_duration = std::stod(j["format"]["duration"].get<std::string>());
  if (j.contains("chapters")) out.chapters = j["chapters"].size();
  for (auto& p : j["packets"]) {
    const std::size_t index = p.value("stream_index", 0);
    if (index >= out.streams.size() || !p.contains("pts_time")) continue;
    const double pts = std::stod(p["pts_time"].get<std::string>());
    const double dur = p.contains("duration_time") ? std::stod(p["duration_time"].get<std::string>()) : 0.0;
    out.streams[index].start = std::min(out.streams[index].start, pts);
    out.streams[index].end = std::max(out.streams[index].end, pts + dur);
  }
  return out;
}

// FFmpeg decodes the whole file without an error on standard error. AVI stores no presentation
// times, so B-frames at a low frame rate make the null muxer note repeated timestamps; that line
// is about muxing the decoded frames, not about the file.
inline bool decodes_cleanly(const fs::path& file) {
  auto r = platform::run_capture(kFfmpeg, {"-v", "error", "-i", file.string(), "-f", "null", "-"});
  if (!r || !r->status.success()) return false;
  std::istringstream lines(r->err);
  for (std::string line; std::getline(lines, line);)
    if (line.find("non monotonically increasing dts to muxer") == std::string::npos) return false;
  return true;
}

// Processes whose command line mentions `needle` (zombies have none).
inline std::vector<std::string> processes_mentioning(const std::string& needle) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string cmd;
    try {
      std::ifstream in(it->path() / "cmdline", std::ios::binary);
      cmd.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      continue;  // the process ended while it was read ("No such process"): it mentions nothing now
    }
    if (cmd.find(needle) != std::string::npos) found.push_back(it->path().filename().string());
  }
  return found;
}

// The file exists and holds at least one byte (FFmpeg has begun writing it).
inline bool has_bytes(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  return !ec && size > 0;
}

inline std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Polls until `pred` holds; the limit is far beyond any loaded machine and only turns a hang into
// a failure.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::minutes(3)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline std::vector<core::json::Json> progress_events(const core::RecordingAppHandle& app) {
  std::vector<core::json::Json> out;
  for (auto& [name, payload] : app.events())
    if (name == "process-progress") out.push_back(payload);
  return out;
}

}  // namespace vk::process_testing
