#pragma once
// The FFmpeg command line of one export: progress on standard output, timestamps rewritten for the
// new speed, audio re-timed by a time stretcher (pitch kept) or by resampling (pitch shifted), codecs
// and muxer by container. The output holds only the streams the export re-times: chapters,
// subtitles and data tracks would keep their old times and stretch the file's length. Input and output reach FFmpeg through its file protocol, so a name that
// begins with "-" or looks like a protocol address ("concat:a|b") is only ever a file name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "media/containers.hpp"
#include "media/ffprobe.hpp"

namespace vk::media {

// What inspection learned of the source beyond its audio flag; each may be unknown.
struct SourceDetails {
  std::optional<std::uint32_t> width, height;  // of the video stream the export encodes
  std::optional<double> frame_rate;            // of that stream, frames per second (its average)
  // FFprobe's r_frame_rate of that stream: the finest rate its timestamps need. Above the average
  // when the rate varies (60 fps, then 20 fps, averages 36.67).
  std::optional<double> base_frame_rate;
  // FFmpeg's numbers of the streams to encode. With a video stream named, the audio stream is
  // named too (FFmpeg then chooses nothing itself); unnamed, FFmpeg chooses both.
  std::optional<std::uint32_t> video_stream, audio_stream;
  // The length of the source's content in seconds, from its first packet.
  std::optional<double> duration;
  // The times of the video stream's frames in seconds, in any order, on the time line FFmpeg's
  // filters see (from the file's start); measured only for a sped-up export, whose choice of frames
  // needs them. Empty when unknown.
  std::vector<double> frame_times;
};

// What building an export's arguments needs to know of the inspected source.
SourceDetails source_details(const MediaInfo& info);

// The constant rate an AVI output is written at: the finer of the source's base and average rates
// that a picture can have (1 to 240 frames per second); none otherwise.
std::optional<double> output_frame_rate(const SourceDetails& source);
// The rate of the source's content, at which the containers that keep each frame's time are written
// (and which caps the frames a sped-up export keeps when its frames' times are unknown): its
// average, else its base rate, when a picture can have it.
std::optional<double> content_frame_rate(const SourceDetails& source);
// The fastest rate the source's frames keep up for at least three frames in a row, measured from
// their times (to within a few percent; a rate inspection reports that close is taken instead); none
// when no two consecutive steps are alike.
std::optional<double> fastest_steady_rate(const SourceDetails& source);

// What the FFmpeg at hand offers beyond what every build has.
struct FfmpegFeatures {
  bool rubberband = false;  // the "rubberband" time-stretching filter (librubberband)
};

// Program name excluded. Fails only when pitch is kept and the speed lies outside 0.25..4.
core::JobResult<std::vector<std::string>> build_ffmpeg_args(const std::filesystem::path& input,
                                                            const std::filesystem::path& partial, double speed,
                                                            bool preserve_pitch, bool has_audio, ContainerKind kind,
                                                            const SourceDetails& source = {},
                                                            const FfmpegFeatures& features = {});

// Factors of 2 or 0.5 and one remainder, whose product is `speed`, each within the range that
// FFmpeg's tempo filter accepts.
std::vector<double> tempo_factors(double speed);

// The audio filter text: with the pitch kept "asetpts=PTS/3,atempo=2,atempo=1.5", below 1x with the
// rubberband filter "aresample=48000,asetpts=PTS/0.5,…,rubberband=tempo=0.5:…,…"; with the pitch shifted
// "aresample=48000,asetrate=48000*3,aresample=48000". None depends on the source's rate nor on which of several audio tracks FFmpeg
// picks, and all move a late-starting track to start/speed.
// `length` is the source's content length: the stretched sound is cut at its new end.
core::JobResult<std::string> audio_filter(double speed, bool preserve_pitch, bool rubberband = false,
                                          std::optional<double> length = std::nullopt);

}  // namespace vk::media
