/*
 * Table-driven and single checks of the text helpers, each against an exact expected string:
 * trimming of Unicode white space, ASCII-only case folding, the lossy display of paths, UTF-8
 * validity and counting, quoting, control escapes and cut details.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace vk::core::text {
namespace {

TEST(TextTest, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  // U+00A0, U+3000 and U+2028 are all in is_white_space, so multi-byte spaces go from both ends,
  // the trailing loop stepping back over continuation bytes to decode each one whole.
  EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80name\xE2\x80\xA8"), "name");  // NBSP, ideographic space, line separator
  EXPECT_EQ(trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");            // zero-width space is not White_Space
  EXPECT_EQ(trim("   "), "");
  // The trailing loop removes the space, then steps back from 0xA9 to the lead byte, decodes 'é'
  // as one sequence and stops because it is not white space.
  EXPECT_EQ(trim("é "), "é");
}

TEST(TextTest, CaseFoldingTouchesAsciiOnly) {
  EXPECT_EQ(ascii_lower("MP4 Ä"), "mp4 Ä");
  EXPECT_TRUE(ascii_iequals("Slow", "sLOW"));
  EXPECT_FALSE(ascii_iequals("Ä", "ä"));
}

TEST(TextTest, DisplayReplacesInvalidSequences) {
  // 0xFF is no valid lead byte, so invalid_len gives 1 and exactly that one byte becomes U+FFFD.
  EXPECT_EQ(display(std::filesystem::path("/tmp/a\xFFz.mp4")), "/tmp/a\xEF\xBF\xBDz.mp4");
  EXPECT_EQ(display(std::filesystem::path("/tmp/ok-é.mp4")), "/tmp/ok-é.mp4");
  // C0 80 decodes to code point 0, below the two-byte minimum 0x80, so it is refused as overlong.
  EXPECT_FALSE(is_utf8("\xC0\x80"));
  // char_count counts bytes that are not continuations: 'a', the 2-byte 'é' and the 3-byte '…'
  // give 3.
  EXPECT_EQ(char_count("aé…"), 3u);
}

TEST(TextTest, DebugQuotedEscapes) {
  EXPECT_EQ(debug_quoted("C:\\v \"x\"\n"), R"("C:\\v \"x\"\n")");
}

TEST(TextTest, EscapeControlsLeavesOnlyPrintableText) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The last case keeps invalid bytes untouched, since escape_controls copies a byte that does not
  // decode instead of replacing it.
  const Case cases[] = {
      {"plain C:\\v \"q\" é 日本", "plain C:\\v \"q\" é 日本"},
      {"a\nb\r\nc\td", R"(a\nb\r\nc\td)"},
      {std::string("nul\0x", 5), R"(nul\0x)"},
      {"esc\x1b[31m del\x7f", R"(esc\u{1b}[31m del\u{7f})"},
      {"nel\xC2\x85 c1\xC2\x9F nbsp\xC2\xA0", "nel\\u{85} c1\\u{9f} nbsp\xC2\xA0"},
      {"bad\xFF\xC2", "bad\xFF\xC2"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.in;
}

TEST(TextTest, TruncateDetail) {
  const std::string a800(800, 'a');
  const std::string ell = "\u2026";
  // "é" is two bytes; placed at 799 it straddles the 800-byte mark.
  const std::string straddle = std::string(799, 'b') + "\xC3\xA9" + "tail";
  struct Case {
    std::string in, out;
  };
  // With limit 800 the straddle text is 805 bytes; t[800] is a continuation byte of 'é', so the
  // cut steps back to 799 and drops the whole character before the ellipsis.
  const Case cases[] = {
      {" \t\n\u3000 ", ""},
      {"  " + a800 + "\n", a800},
      {std::string(1000, 'x'), std::string(800, 'x') + ell},
      {straddle, std::string(799, 'b') + ell},
  };
  for (const Case& c : cases) EXPECT_EQ(truncate_detail(c.in, 800), c.out);
}

}  // namespace
}  // namespace vk::core::text
