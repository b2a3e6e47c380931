/*
 * Checks the two JSON forms for every job error kind. The compact form keeps the order message,
 * code, technical; the value form orders keys by their bytes; both must parse back to equal
 * values. It also checks that technical text containing control bytes passes through conversion
 * unchanged.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace vk::core {
namespace {

std::string compact(const CommandError& e) { return json::compact(command_error_json(e)); }

TEST(CommandErrorTest, BothFormsForEveryVariant) {
  struct Case {
    JobError error;
    std::string compact_text;
    std::string value_text;
  };
  // The cases include an empty technical string, which must come out as "" rather than null, and
  // text with quotes, backslashes, a newline and a non-ASCII character.
  const Case cases[] = {
      {JobError::cancelled(), R"({"message":"Export cancelled.","code":"cancelled","technical":null})",
       R"({"code":"cancelled","message":"Export cancelled.","technical":null})"},
      {JobError::busy(), R"({"message":"Another export is already running.","code":"busy","technical":null})",
       R"({"code":"busy","message":"Another export is already running.","technical":null})"},
      {JobError::failed("Nope."), R"({"message":"Nope.","code":"failed","technical":null})",
       R"({"code":"failed","message":"Nope.","technical":null})"},
      {JobError::failed_with_technical("Nope.", ""), R"({"message":"Nope.","code":"failed","technical":""})",
       R"({"code":"failed","message":"Nope.","technical":""})"},
      {JobError::failed_with_technical("Say \"hi\"\\\n…", "raw\tdetail"),
       "{\"message\":\"Say \\\"hi\\\"\\\\\\n…\",\"code\":\"failed\",\"technical\":\"raw\\tdetail\"}",
       "{\"code\":\"failed\",\"message\":\"Say \\\"hi\\\"\\\\\\n…\",\"technical\":\"raw\\tdetail\"}"},
  };
  for (const auto& c : cases) {
    CommandError e = to_command_error(c.error);
    EXPECT_EQ(compact(e), c.compact_text);
    EXPECT_EQ(command_error_value(e).dump(), c.value_text);
    // Both forms read back to the same record.
    EXPECT_EQ(nlohmann::json::parse(compact(e)), command_error_value(e));
  }
}

TEST(CommandErrorTest, TechnicalTextKeptByteForByte) {
  std::string tech = "line1\r\nline2 \x01 end";
  CommandError e = to_command_error(JobError::failed_with_technical("m.", tech));
  EXPECT_EQ(e.code, "failed");
  ASSERT_TRUE(e.technical);
  EXPECT_EQ(*e.technical, tech);
  EXPECT_NE(compact(e).find("\\u0001"), std::string::npos);
}

}  // namespace
}  // namespace vk::core
