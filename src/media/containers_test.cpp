/*
 * Table-driven tests of extension parsing and of the soft and hard format checks. Each path case
 * goes through lowercase_extension, container_from_extension and both supported_* wrappers, which
 * must agree and, when they refuse, give the exact unsupported message.
 */
#include "media/containers.hpp"

#include <gtest/gtest.h>

namespace vk::media {
namespace {

const char* kUnsupported = "Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version.";

TEST(ContainersTest, ExtensionsAndKinds) {
  struct Case {
    const char* path;
    const char* ext;
    std::optional<ContainerKind> kind;
  };
  // "/v.mp4/file" shows only the last component counts, and "x.\xFF\xFE" fails the UTF-8 check so
  // it has no extension at all.
  const Case cases[] = {
      {"/v/Clip.MP4", "mp4", ContainerKind::Mp4},
      {"talk.M4V", "m4v", ContainerKind::Mp4},
      {"a.b.mov", "mov", ContainerKind::Mov},
      {"x.mkv", "mkv", ContainerKind::Mkv},
      {"x.WebM", "webm", ContainerKind::Webm},
      {"x.avi", "avi", ContainerKind::Avi},
      {"/v/noext", "", std::nullopt},
      {"/v/.mp4", "", std::nullopt},
      {"x.mpeg", "mpeg", std::nullopt},
      {"x.wmv", "wmv", std::nullopt},
      {"x.", "", std::nullopt},
      {"/v.mp4/file", "", std::nullopt},
      {"x.\xFF\xFE", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lowercase_extension(c.path), c.ext);
    EXPECT_EQ(container_from_extension(lowercase_extension(c.path)), c.kind);
    auto kind = supported_container(c.path);
    auto ext = supported_extension(c.path);
    if (c.kind) {
      ASSERT_TRUE(kind);
      EXPECT_EQ(*kind, *c.kind);
      ASSERT_TRUE(ext);
      EXPECT_EQ(*ext, c.ext);
    } else {
      ASSERT_FALSE(kind);
      EXPECT_EQ(kind.error(), core::JobError::failed(kUnsupported));
      ASSERT_FALSE(ext);
      EXPECT_EQ(ext.error(), core::JobError::failed(kUnsupported));
    }
  }
}

TEST(ContainersTest, SoftAndHardFormatChecks) {
  struct Case {
    const char* format;
    const char* ext;
    bool soft_ok;
    bool hard_mismatch;
  };
  // Rows false on both checks are warned, not refused: the MP4-family name against "mkv" lacks a
  // Matroska token but has no AVI token either, so is_container_mismatch lets it through.
  const Case cases[] = {
      {"mov,mp4,m4a,3gp,3g2,mj2", "mov", true, false},
      {"mov,mp4,m4a,3gp,3g2,mj2", "mp4", true, false},
      {"mov,mp4,m4a,3gp,3g2,mj2", "mkv", false, false},  // warned, not refused
      {"MOV,MP4", "m4v", true, false},                    // case of the format name does not matter
      {"matroska,webm", "mkv", true, false},
      {"matroska,webm", "webm", true, false},
      {"matroska,webm", "mp4", false, false},
      {"avi", "avi", true, false},
      {"avi", "mp4", false, true},
      {"AVI", "mov", false, true},
      {"avi", "webm", false, true},
      {"matroska,webm", "avi", false, true},
      {"MOV,MP4,M4A", "avi", false, true},
      {"mpegts", "avi", false, false},
      {"avi", "txt", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " / " + c.ext);
    EXPECT_EQ(check_format_name(c.format, c.ext), c.soft_ok);
    EXPECT_EQ(is_container_mismatch(c.format, c.ext), c.hard_mismatch);
  }
  // The extension goes into the message verbatim, hence "a mp4 video".
  EXPECT_EQ(container_mismatch_error("mp4").message,
            "This file does not look like a mp4 video. Supported: MP4, M4V, MOV, MKV, WebM, AVI.");
}

}  // namespace
}  // namespace vk::media
