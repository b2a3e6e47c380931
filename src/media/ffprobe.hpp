#pragma once
// Inspection of one video with FFprobe: existence and format checks, the FFprobe run, its JSON
// report, and the MediaInfo record built from it.
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "media/tools.hpp"
#include "platform/process.hpp"

namespace vk::media {

struct MediaInfo {
  std::string path;
  std::string fileName;
  std::uint64_t fileSizeBytes = 0;
  std::optional<double> durationSecs;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<double> frameRate;
  bool hasVideo = true;
  bool hasAudio = false;
  std::optional<std::string> container;
  std::optional<std::string> videoCodec;
  std::optional<std::string> audioCodec;
  std::optional<std::string> formatName;
  // Not part of the command's answer: which input streams the export encodes (FFmpeg's stream
  // numbers), so that the export works on the stream described above.
  std::optional<std::uint32_t> videoStream;
  std::optional<std::uint32_t> audioStream;
  // Not part of the answer either: the video stream's r_frame_rate, the finest rate its frames
  // need (`frameRate` is the average, which a varying rate pulls down).
  std::optional<double> baseFrameRate;
};

// The fastest rate, in frames per second, that a picture track can have: a higher rate is the grid
// of a time base (1000 of a recording whose frames come when they come, 90000 of a still).
inline constexpr double kMaxPictureRate = 240.0;

core::json::Json to_json(const MediaInfo& info);

// The times of the frames of video stream `stream` (FFmpeg's number; the first video stream when
// none), in seconds from the file's start as the export's FFmpeg counts them, from one read of the
// file's packets (nothing is decoded). Empty when FFprobe cannot read them.
std::vector<double> video_frame_times(const std::filesystem::path& path, std::optional<std::uint32_t> stream,
                                      const platform::ChildWatch& watch = {});

// FFprobe's report, as far as it is read.
struct FfprobeStream {
  std::optional<std::string> codec_type;
  std::optional<std::string> codec_name;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> r_frame_rate;
  std::optional<std::string> avg_frame_rate;
  // Read only from the object form and only when they are integers; anything else leaves them
  // unknown rather than making the report unreadable.
  std::optional<std::uint32_t> index = std::nullopt;     // FFmpeg's number of the stream
  std::optional<std::uint32_t> channels = std::nullopt;  // audio
  bool default_track = false;             // disposition "default"
  bool attached_pic = false;              // disposition "attached_pic": a cover, not a video track
  // How long the stream runs, to tell a one-frame still from a moving picture: the frame count
  // (`nb_frames`, MP4 and MOV), the stream's own length (`duration`), or, in Matroska, the end time
  // of its `DURATION` tag less the stream's `start_time`. Read like `index`.
  std::optional<std::uint64_t> frame_count = std::nullopt;
  std::optional<double> length_secs = std::nullopt;
  // The packets FFprobe read for the stream, one per frame: counted by reading the whole file, so
  // only when the choice of the movie needs it (see `packet_count_args`). Not from the report.
  std::optional<std::uint64_t> packet_count = std::nullopt;
};
struct FfprobeFormat {
  std::optional<std::string> duration;
  std::optional<std::string> size;
  std::optional<std::string> format_name;
  // The time of the file's first packet. MP4 and Matroska count `duration` from 0, so a file whose
  // content starts late (a cut-out clip, a stream recording) has a `duration` longer than its
  // content by this much. Read like the stream's `index`.
  std::optional<double> start_time = std::nullopt;
};
struct FfprobeOutput {
  std::vector<FfprobeStream> streams;
  std::optional<FfprobeFormat> format;
};

// Strict: wrong types, a named key given twice and trailing text make the report unreadable.
// The error is the reader's text (records named "struct FfprobeOutput" and so on).
Expected<FfprobeOutput, std::string> read_ffprobe_report(std::string_view text);

// The file's moving picture among its video streams other than attached pictures (covers). When
// each of them has its packets counted: the one with the most frames, since a thumbnail, title
// picture or still stored as a track holds a handful however long FFprobe says it lasts; between
// tracks alike (each within a tenth of the most) the one marked default, as a player shows it;
// then the first. Without counts (a single candidate, or a count that could not be made) it is
// told from the report alone: the first stream that is not a picture track, that is a one-frame
// still, a track under a quarter of `file_length` (the content's length, when known), or frames of
// a picture codec (PNG, JPEG) with no length; when every one is such a picture, the first of them
// (a one-frame clip is still a video); of two movies, the first. Inspection, the size rules and
// the export all use this stream.
const FfprobeStream* first_video_stream(const std::vector<FfprobeStream>& streams,
                                        std::optional<double> file_length = std::nullopt);
// How many of `streams` could be the movie: video streams that are not attached pictures.
std::size_t video_candidates(const std::vector<FfprobeStream>& streams);
// At most one frame, by its frame count or else by its length at its own frame rate. Unknown
// counts as moving.
bool is_still(const FfprobeStream& stream);
const FfprobeStream* first_audio_stream(const std::vector<FfprobeStream>& streams);
// The audio stream a player starts with: the first one marked default, else the first. (FFmpeg left
// to choose would prefer more channels, and so keep a later unmarked track over the first one the
// player plays and the inspection describes.) An export that names its video stream must name its
// audio stream too.
const FfprobeStream* chosen_audio_stream(const std::vector<FfprobeStream>& streams);
// FFmpeg's number of a stream of `streams` (its `index`, else its place in the list).
std::uint32_t stream_number(const std::vector<FfprobeStream>& streams, const FfprobeStream& stream);
// "30000/1001" → 29.97…; "24" → 24; none for "", "0/0", a zero denominator or unreadable parts.
std::optional<double> parse_frame_rate(const std::optional<std::string>& text);
// A float as the report writes it: digits with sign, fraction and exponent, or inf/infinity/nan.
std::optional<double> parse_float(std::string_view text);
// The length of the content: FFprobe's `duration` less a positive `start_time`. A negative start
// (an audio coder's priming samples, dropped on decoding) is not content and changes nothing.
std::optional<double> content_duration(const FfprobeFormat& format);

// Log the cause and answer the user's message.
core::JobError file_info_error(const std::error_code& error);
core::JobError ffprobe_json_error(const std::string& reader_error);

// The format name against the extension: a soft mismatch logs a warning, a hard one fails.
Expected<void, core::JobError> check_report_container(const FfprobeOutput& report, const std::string& extension);
// The record built from a readable report (or the no-video-stream error).
// `file_length` is the size the file system reports, the fallback of `fileSizeBytes`.
core::JobResult<MediaInfo> media_info_from_report(const std::string& path, const std::string& extension,
                                                  const FfprobeOutput& report, std::uint64_t file_length);

// What FFprobe may open when it reads a file: only the readers of the accepted containers, and only
// the file itself. A text file under a video's name (an ffconcat list, an HLS playlist) names other
// files or URLs that FFmpeg would otherwise read in its place. Every FFprobe run that reads a
// user's file takes these options.
std::vector<std::string> inspection_input_options();

// The FFprobe arguments for one inspection. The path goes through FFmpeg's file protocol so that a
// name beginning with "-" or holding a protocol prefix ("concat:a|b") is only ever a file name.
std::vector<std::string> ffprobe_args(const std::string& path);

// The FFprobe arguments that count the packets of each video stream: it reads the whole file.
std::vector<std::string> packet_count_args(const std::string& path);
// Reads FFprobe's packet counts (run with `packet_count_args`) into the matching streams of
// `streams`. False, with nothing changed, when the text is not such a report.
bool read_packet_counts(std::string_view text, std::vector<FfprobeStream>& streams);

// An FFprobe read of a file started before the checks that come ahead of it in an inspection, so
// that it runs beside them. Empty when the file checks would refuse the file without running anything.
using EarlyRead = std::future<std::optional<Expected<platform::Captured, std::string>>>;
// `watch` lets a cancel end its FFprobe (see platform::ChildWatch).
EarlyRead start_early_read(const std::string& path, platform::ChildWatch watch = {});

// The inspection: file checks, the tools check, the FFprobe read and its report. Work started
// early is taken only when it passed: a tools status in which FFprobe runs, a read that gave a
// readable report. Anything else is done again in order, so answers and log records are those of
// working in order. `watch` lets a cancel end the FFprobe run made here.
core::JobResult<MediaInfo> probe(const std::string& path, EarlyRead early_read,
                                 std::future<MediaToolsStatus> early_tools = {}, const platform::ChildWatch& watch = {});
core::JobResult<MediaInfo> probe(const std::string& path);

}  // namespace vk::media
