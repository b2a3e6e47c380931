/*
 * Tests of request decoding through json::read, which parses the text and calls
 * decode_process_request, and of the result's written form.
 */
#include "media/records.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vk::media {
namespace {
namespace json = core::json;

// A failure comes back as the decoder's message with its line and column appended.
Expected<ProcessRequest, std::string> read_request(std::string_view text) {
  return json::read<ProcessRequest>(text, decode_process_request);
}

TEST(RecordsTest, RequestObjectAndArrayForms) {
  // The unknown key extra is skipped.
  auto full = read_request(
      R"({"inputPath":"/v/a.mp4","speed":1.5,"preservePitch":false,"outputDir":"/out","jobIndex":2,"jobTotal":3,"extra":[1]})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, (ProcessRequest{"/v/a.mp4", 1.5, false, "/out", 2u, 3u}));

  // An integer speed such as 2 is taken as a double.
  auto minimal = read_request(R"({"inputPath":"a.mkv","speed":2,"preservePitch":true})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(*minimal, (ProcessRequest{"a.mkv", 2.0, true, std::nullopt, std::nullopt, std::nullopt}));

  // The array form needs its fourth value present, but it may be null.
  auto array4 = read_request(R"(["a.mp4", 2, true, null])");
  ASSERT_TRUE(array4) << array4.error();
  EXPECT_EQ(*array4, (ProcessRequest{"a.mp4", 2.0, true, std::nullopt, std::nullopt, std::nullopt}));
  auto array6 = read_request(R"(["a.mp4", 0.5, false, "/o", 1, 1])");
  ASSERT_TRUE(array6) << array6.error();
  EXPECT_EQ(*array6, (ProcessRequest{"a.mp4", 0.5, false, "/o", 1u, 1u}));
}

TEST(RecordsTest, RequestRefusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns point at the end of the value concerned. 18 is the closing bracket of the 3-value
  // array, 42 the closing brace of the object missing speed, and 32 the end of the second
  // inputPath's value. u32 refuses both -1 and 4294967296 (2^32).
  const Case cases[] = {
      {R"(["a.mp4", 2, true])", "invalid length 3, expected struct ProcessRequest with 6 elements at line 1 column 18"},
      {R"(["a.mp4", 2, true, null, 1, 1, 1])", "trailing characters at line 1 column 33"},
      {R"({"inputPath":"a.mp4","preservePitch":true})", "missing field `speed` at line 1 column 42"},
      {R"({"preservePitch":true})", "missing field `inputPath` at line 1 column 22"},
      {R"({"inputPath":"a","speed":1,"preservePitch":true,"jobIndex":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 61"},
      {R"({"inputPath":"a","speed":1,"preservePitch":true,"jobTotal":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 69"},
      {R"({"inputPath":"a","inputPath":"b","speed":1,"preservePitch":true})", "duplicate field `inputPath` at line 1 column 32"},
      {R"("a.mp4")", "invalid type: string \"a.mp4\", expected struct ProcessRequest at line 1 column 7"},
  };
  // SCOPED_TRACE tags each failure with its input text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_request(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(RecordsTest, ResultIsWrittenCompactInKeyOrder) {
  // Speed 2.0 keeps its decimal point in the written text.
  EXPECT_EQ(json::compact(to_json(ProcessResult{"/v/a-2x.mp4", 2.0, true, 1.5})),
            R"({"outputPath":"/v/a-2x.mp4","speed":2.0,"preservePitch":true,"durationSecs":1.5})");
  EXPECT_EQ(json::compact(to_json(ProcessResult{"b", 0.25, false, std::nullopt})),
            R"({"outputPath":"b","speed":0.25,"preservePitch":false,"durationSecs":null})");
  // An infinite duration is written as null.
  EXPECT_EQ(json::compact(to_json(ProcessResult{"c", 1.0, false, std::numeric_limits<double>::infinity()})),
            R"({"outputPath":"c","speed":1.0,"preservePitch":false,"durationSecs":null})");
}

}  // namespace
}  // namespace vk::media
