/*
 * Tests of the export's text side. The reader tests feed read_progress_output a ByteSource from
 * bytes_of and check the events it sends to a RecordingAppHandle, by name and payload. The other
 * tests call the pure helpers directly: line parsing, ETA, event JSON, stderr reading, failure
 * classification, write-error detection and detail trimming.
 */
#include "media/progress.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/app_handle_testing.hpp"

namespace vk::media {
namespace {

// A pipe's worth of bytes handed out in small pieces, so lines straddle reads.
ByteSource bytes_of(std::string text, std::size_t piece = 7, bool fail_at_end = false) {
  // The text and the read offset sit behind a shared_ptr, so every copy of the returned
  // std::function advances the same cursor.
  auto state = std::make_shared<std::pair<std::string, std::size_t>>(std::move(text), 0);
  return [state, piece, fail_at_end](char* buf, std::size_t len) -> std::ptrdiff_t {
    auto& [s, pos] = *state;
    // Past the end, 0 reports a clean end of stream, and -1 (with fail_at_end) reports a read
    // error after all data was handed out.
    if (pos >= s.size()) return fail_at_end ? -1 : 0;
    // Each read gives the smallest of piece, buffer length and what is left. With piece 7, the 14
    // bytes of out_time_us=0 and its newline arrive in two reads, so the reader must join lines
    // across reads.
    std::size_t n = std::min({piece, len, s.size() - pos});
    s.copy(buf, n, pos);
    pos += n;
    return static_cast<std::ptrdiff_t>(n);
  };
}

TEST(ProgressLine, Table) {
  struct Case {
    const char* line;
    std::optional<double> expected_ms;
    std::optional<double> percent;
  };
  // Expected lengths are milliseconds and both keys are read as microseconds: out_time_ms=5000000
  // is 5000 ms of 10000, so 50. Twice the length is held at 99, and a negative time gives 0.
  // Spaces and a leading + with an exponent are accepted. inf, an empty value, the clock form, an
  // upper-case key or no expected length give no percent.
  const Case cases[] = {
      {"out_time_us=N/A", 10000, std::nullopt},
      {"out_time_us=-33333", 10000, 0.0},
      {"out_time_ms=5000000", 10000, 50.0},
      {"out_time_ms=20000000", 10000, 99.0},
      {"out_time_us=  2500000  ", 10000, 25.0},
      {"out_time_us=+1e6", 10000, 10.0},
      {"out_time_us=inf", 10000, std::nullopt},
      {"out_time_us=5000000", std::nullopt, std::nullopt},
      {"out_time=00:00:05.000000", 10000, std::nullopt},
      {"OUT_TIME_US=5000000", 10000, std::nullopt},
      {"out_time_us=", 10000, std::nullopt},
      {"progress=continue", 10000, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_progress_line(c.line, c.expected_ms), c.percent) << c.line;
}

// Below 3 percent there is no ETA. 50 percent after 10 s gives 10, which fits elapsed × (100 −
// percent) / percent. No elapsed time gives none, and an estimate past the uint64 range is held at
// its maximum.
TEST(ProgressEta, StartsAtThreePercent) {
  EXPECT_EQ(progress_eta(2.9, 10), std::nullopt);
  EXPECT_EQ(progress_eta(50, 10), 10u);
  EXPECT_EQ(progress_eta(99, 0), std::nullopt);
  EXPECT_EQ(progress_eta(3, 1e300), std::numeric_limits<std::uint64_t>::max());
}

// Absent fields are written as null: a tag without jobTotal gives null, eta_zero false gives
// etaSecs null and true gives 0. A percent of 0 keeps its decimal form.
TEST(ProgressEvent, JsonKeysInOrderWithNulls) {
  ProgressTag tag{"/v/clip.mp4", 2, std::nullopt};
  EXPECT_EQ(core::json::compact(progress_json(make_progress(tag, "starting", 0.0, "Preparing export\u2026", false))),
            "{\"status\":\"starting\",\"percent\":0.0,\"message\":\"Preparing export\u2026\",\"etaSecs\":null,"
            "\"jobIndex\":2,\"jobTotal\":null,\"inputPath\":\"/v/clip.mp4\"}");
  EXPECT_EQ(core::json::compact(progress_json(make_progress(tag, "cancelled", std::nullopt, "x", true))),
            "{\"status\":\"cancelled\",\"percent\":null,\"message\":\"x\",\"etaSecs\":0,"
            "\"jobIndex\":2,\"jobTotal\":null,\"inputPath\":\"/v/clip.mp4\"}");
}

// Trace with 4000 ms expected. frame=1 gives nothing. out_time_us=0 is 0 percent, raised to the
// announced 1. 1000000 µs is 25, with the carriage return ignored. N/A, progress=continue and the
// invalid bytes give nothing. 3000000 is 75. 2000000 would be 50 but stays 75. progress=end adds
// the closing 99.
TEST(ProgressReader, EmitsOneEventPerUsableLineAndTheEnd) {
  auto app = std::make_shared<core::RecordingAppHandle>("", "");
  std::string out =
      "frame=1\r\nout_time_us=0\nout_time_us=1000000\r\nout_time_ms=N/A\nprogress=continue\n\xff\xfe\n"
      "out_time_us=3000000\nout_time_us=2000000\nprogress=end\n";
  read_progress_output(bytes_of(out), app, ProgressTag{"in.mp4", 1, 3}, 4000.0, std::chrono::steady_clock::now());
  auto events = app->events();
  ASSERT_EQ(events.size(), 5u);
  for (auto& [name, payload] : events) {
    EXPECT_EQ(name, "process-progress");
    EXPECT_EQ(payload["status"], "processing");
    EXPECT_EQ(payload["inputPath"], "in.mp4");
    EXPECT_EQ(payload["jobIndex"], 1);
    EXPECT_EQ(payload["jobTotal"], 3);
  }
  // A report of 0 after the run's announced 1, and one that goes back, never move the bar back.
  EXPECT_EQ(events[0].second["percent"], 1.0);
  EXPECT_EQ(events[0].second["message"], "Encoding video\u2026");
  EXPECT_EQ(events[1].second["percent"], 25.0);
  EXPECT_EQ(events[2].second["percent"], 75.0);
  EXPECT_EQ(events[3].second["percent"], 75.0);
  EXPECT_EQ(events[4].second["percent"], 99.0);
  EXPECT_EQ(events[4].second["message"], "Finishing export\u2026");
  EXPECT_EQ(events[4].second["etaSecs"], 0);
}

// Without an expected length no time yields a percent, so only the end event is sent. The last
// line lacks a newline and is still read at end of stream. An empty tag writes jobIndex as null.
TEST(ProgressReader, WithoutDurationOnlyTheEnd) {
  auto app = std::make_shared<core::RecordingAppHandle>("", "");
  read_progress_output(bytes_of("out_time_us=1000000\nprogress=end"), app, ProgressTag{"in.mp4", {}, {}},
                       std::nullopt, std::chrono::steady_clock::now());
  auto events = app->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["message"], "Finishing export\u2026");
  EXPECT_TRUE(events[0].second["jobIndex"].is_null());
}

// 100000 bytes arrive in 4096-byte reads and come back whole. A non-UTF-8 byte, or a read error
// after partial text, gives an empty string rather than the part already read.
TEST(StderrReader, WholeTextOrNothing) {
  std::string big(100000, 'x');
  EXPECT_EQ(read_stderr(bytes_of(big, 4096)), big);
  EXPECT_EQ(read_stderr(bytes_of("Unknown encoder 'x'\n")), "Unknown encoder 'x'\n");
  EXPECT_EQ(read_stderr(bytes_of("bad \xff byte")), "");
  EXPECT_EQ(read_stderr(bytes_of("partial then error", 7, true)), "");
}

TEST(FfmpegFailure, ClassifiedByPhrase) {
  struct Case {
    const char* stderr_text;
    const char* message;
  };
  // Rows are in priority order. The sixth text holds both a permission phrase and an encoder
  // phrase and gets the encoder message; empty text gets the generic message.
  const Case cases[] = {
      {"[vost#0:0] Unknown encoder 'libx264'",
       "This device is missing an encoder needed for this video format. Reinstall VolaKesti media tools or export as "
       "MP4."},
      {"Requested output format 'x' is not known. Unable to choose an output format",
       "Could not create the output video file. Check the output folder and try again."},
      {"out.mp4: No space left on device", "Not enough disk space to save the exported video."},
      {"out.mp4: Permission denied", "Permission denied when writing the output file. Choose another folder."},
      {"ffmpeg: error while loading shared libraries: libavdevice.so.59",
       "Media tools failed to start on this device. Reinstall VolaKesti."},
      // The earlier row wins when several match.
      {"Permission denied ... encoder not found", "This device is missing an encoder needed for this video format. "
                                                  "Reinstall VolaKesti media tools or export as MP4."},
      {"", "Could not process this video. The file may be damaged or use an unsupported codec."},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_ffmpeg_failure(c.stderr_text), c.message) << c.stderr_text;
}

TEST(FfmpegFailure, WriteErrorsAfterACleanExit) {
  EXPECT_TRUE(ffmpeg_reported_write_error("Error writing trailer of out.partial.mp4: No space left on device"));
  EXPECT_TRUE(ffmpeg_reported_write_error("error closing file out.mkv: Input/output error"));
  EXPECT_FALSE(ffmpeg_reported_write_error("[libx264 @ 0x1] kb/s:38.98\n"));

  // What FFmpeg writes around its reports, with the user's words in tags and folder names.
  const std::string in = "/v/error writing trailer/no space left on device.mp4";
  const std::string partial = "/v/Error closing file: No space left on device/x-2x.partial.mp4";
  // The dump repeats the report phrases in metadata titles and in both paths, so a match anywhere
  // in it would be a false alarm.
  const std::string dump = "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:" + in +
                           "':\n"
                           "  Metadata:\n"
                           "    title           : Error writing trailer: No space left on device\n"
                           "                    : error closing file\n"
                           "  Stream #0:0[0x1](und): Video: h264 (avc1 / 0x31637661), 160x120, 25 fps\n"
                           "Stream mapping:\n"
                           "  Stream #0:0 -> #0:0 (h264 (native) -> h264 (libx264))\n"
                           "Output #0, mp4, to 'file:" +
                           partial +
                           "':\n"
                           "  Metadata:\n"
                           "    title           : Error writing trailer: No space left on device\n"
                           "[libx264 @ 0x562c6d80c180] kb/s:126.65\n";
  struct Case {
    const char* name;
    std::string text;
    bool write_error;
  };
  const Case cases[] = {
      {"a clean run that echoes the words", dump, false},
      {"a folder name with a line break", "Output #0, mp4, to 'file:/v/a\nError writing trailer: x/o.mp4':\n", false},
      {"the trailer of a full disk (exit status 0)",
       dump + "Error writing trailer of file:" + partial + ": No space left on device\n", true},
      {"closing a file", dump + "Error closing file file:" + partial + ": No space left on device\r\n", true},
      {"a muxer's report", dump + "[mp4 @ 0x5581] av_interleaved_write_frame(): No space left on device\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The echoed paths are passed in, including one with a line break whose second half would
    // otherwise read as a report line of its own.
    EXPECT_EQ(ffmpeg_reported_write_error(c.text, {in, partial, "/v/a\nError writing trailer: x/o.mp4"}),
              c.write_error);
  }
}

// FFmpeg writes the error last: the technical text keeps the end.
TEST(FfmpegFailure, DetailKeepsTheLast800Bytes) {
  EXPECT_EQ(ffmpeg_error_detail("  \n"), "");
  std::string exact(800, 'a');
  // Exactly 800 bytes after trimming come back whole, without the ellipsis; 801 bytes (next line)
  // give the ellipsis and the last 800.
  EXPECT_EQ(ffmpeg_error_detail("\n" + exact + "\n"), exact);
  EXPECT_EQ(ffmpeg_error_detail("b" + exact), "\u2026" + exact);
  // The last 800 bytes begin inside the two bytes of é: the cut moves forward to the next character.
  std::string straddle = "head \u00e9" + std::string(799, 'a');
  // The last 800 of these 806 bytes begin with the second byte of é, so the cut moves forward one
  // byte and 799 letters remain.
  EXPECT_EQ(ffmpeg_error_detail(straddle), "\u2026" + std::string(799, 'a'));
  const std::string description = "Input #0, mov,mp4, from 'clip.mp4':\n" + std::string(2000, ' ') + "x\n";
  // Only the ends are trimmed. The tail is x, a newline and the 46-byte report, 48 bytes in all,
  // so 752 of the inner spaces fill out the 800.
  EXPECT_EQ(ffmpeg_error_detail(description + "Error writing trailer: No space left on device\n"),
            "\u2026" + std::string(752, ' ') + "x\nError writing trailer: No space left on device");
}

}  // namespace
}  // namespace vk::media
