/*
 * Checks that paths_from_uri_list drops comment lines, blank lines and non-file URIs, strips CRLF
 * endings, decodes percent escapes to raw bytes, and still reads a last line with no newline.
 */
#include "shell/drag_drop.hpp"

#include <gtest/gtest.h>

namespace vk::shell {
namespace {

TEST(DragDrop, PathsFromUriList) {
  const std::string list =
      "# a comment\r\n"
      "file:///home/u/My%20Videos/clip.mp4\r\n"
      "https://example.com/video.mp4\r\n"
      "file:///tmp/%C3%A4.mov\r\n"
      "\r\n";
  EXPECT_EQ(paths_from_uri_list(list), (std::vector<std::string>{"/home/u/My Videos/clip.mp4", "/tmp/\xC3\xA4.mov"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
  EXPECT_EQ(paths_from_uri_list("file:///a/b"), std::vector<std::string>{"/a/b"});
}

}  // namespace
}  // namespace vk::shell
