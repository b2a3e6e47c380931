#pragma once
// Small real clips for the media tests, made with FFmpeg's lavfi sources (160x120, 25 fps, 2 s,
// a 440 Hz tone for audio). Each clip is made once into the build tree and reused by later tests
// and test processes; creation goes through a temporary name and a rename, so parallel test
// processes never see half a file.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/tools.hpp"
#include "platform/process.hpp"

#ifndef VK_TEST_CLIP_DIR
#error "VK_TEST_CLIP_DIR must name a folder of the build tree"
#endif

namespace vk::media::testing {

struct ClipSpec {
  std::string container;  // "mp4", "mov", "mkv", "webm", "avi"
  bool audio = true;
};

inline std::vector<std::string> clip_codecs(const std::string& container, bool audio) {
  std::vector<std::string> a;
  if (container == "webm") {
    a = {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"};
    if (audio) a.insert(a.end(), {"-c:a", "libopus"});
  } else if (container == "avi") {
    a = {"-c:v", "mpeg4"};
    if (audio) a.insert(a.end(), {"-c:a", "libmp3lame"});
  } else {
    a = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    if (audio) a.insert(a.end(), {"-c:a", "aac"});
  }
  if (!audio) a.push_back("-an");
  return a;
}

// The clip's path (made on first use). Throws when FFmpeg fails: a test fixture fault.
inline std::filesystem::path clip(const ClipSpec& spec) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  namespace fs = std::filesystem;
  fs::path dir = VK_TEST_CLIP_DIR;
  fs::create_directories(dir);
  fs::path out = dir / ("clip-" + std::string(spec.audio ? "av" : "v") + "." + spec.container);
  if (fs::exists(out)) return out;
  fs::path tmp = dir / ("tmp-" + std::to_string(::getpid()) + "-" + out.filename().string());
  std::vector<std::string> args = {"-hide_banner", "-y", "-v", "error", "-f", "lavfi", "-i",
                                   "testsrc=size=160x120:rate=25:duration=2"};
  if (spec.audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"});
  for (auto& a : clip_codecs(spec.container, spec.audio)) args.push_back(a);
  const char* muxer = spec.container == "mkv" ? "matroska" : spec.container.c_str();
  args.insert(args.end(), {"-f", muxer, tmp.string()});
  auto r = platform::run_capture(resolve_sidecar("ffmpeg"), args);
  if (!r || !r->status.success()) throw std::runtime_error("could not make test clip: " + (r ? r->err : r.error()));
  fs::rename(tmp, out);
  return out;
}

// An audio-only MP4 (AAC tone, 2 s).
inline std::filesystem::path audio_only_clip() {
  namespace fs = std::filesystem;
  fs::path dir = VK_TEST_CLIP_DIR;
  fs::create_directories(dir);
  fs::path out = dir / "audio-only.mp4";
  if (fs::exists(out)) return out;
  fs::path tmp = dir / ("tmp-" + std::to_string(::getpid()) + "-audio-only.mp4");
  auto r = platform::run_capture(resolve_sidecar("ffmpeg"),
                                 {"-hide_banner", "-y", "-v", "error", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "aac", "-f", "mp4",
                                  tmp.string()});
  if (!r || !r->status.success()) throw std::runtime_error("could not make test clip: " + (r ? r->err : r.error()));
  fs::rename(tmp, out);
  return out;
}

}  // namespace vk::media::testing
