/*
 * Tests output-name reservation on real temporary folders. They cover the plain and numbered
 * names, the speed label, what counts as a taken name, and how stems are cut to the 255-byte name
 * limit. Also covered are the refusals checked before any file is created, the form that
 * is_partial_name accepts, and the cleanup done by remove_partial_output. Every successful
 * allocate_output_path leaves an empty partial file behind. Loops that reuse a folder therefore
 * remove it, or give each case a fresh TempDir, so earlier reservations do not push later cases
 * onto numbered names.
 */
#include "media/output_names.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <string_view>
#include <thread>

#include "media/test_support.hpp"

namespace vk::media {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(OutputNamesTest, PlainNameReservedByAnEmptyPartialFile) {
  TempDir dir("names-plain");
  // The input file is written although allocation works from the name alone.
  write_file(dir / "Clip.MP4", "v");
  auto r = allocate_output_path(dir / "Clip.MP4", std::nullopt, 1.5);
  ASSERT_TRUE(r) << r.error().message;
  // The stem keeps its case while the extension is lower-cased.
  EXPECT_EQ(*r, dir / "Clip-1.5x.mp4");
  // Only the partial file is created; the final name stays free until the encode moves its result
  // in.
  EXPECT_FALSE(fs::exists(*r));
  ASSERT_TRUE(fs::is_regular_file(dir / "Clip-1.5x.partial.mp4"));
  EXPECT_EQ(fs::file_size(dir / "Clip-1.5x.partial.mp4"), 0u);
}

TEST(OutputNamesTest, SpeedLabels) {
  TempDir dir("names-labels");
  TempDir out("names-labels-out");
  // The labels round to at most four decimals and drop trailing zeros: 1.00004 becomes "1",
  // 0.66666 becomes "0.6667", and 3.99999 becomes "4".
  const std::pair<double, const char*> cases[] = {{2, "2"},          {0.75, "0.75"},      {1.00004, "1"},
                                                  {0.25, "0.25"},    {1.33333, "1.3333"}, {0.66666, "0.6667"},
                                                  {3.99999, "4"}};
  for (auto [speed, label] : cases) {
    SCOPED_TRACE(label);
    auto r = allocate_output_path(dir / "talk.m4v", out.path(), speed);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->filename(), std::string("talk-") + label + "x.m4v");
    EXPECT_EQ(r->parent_path(), out.path());
    // All cases share one output folder, so the partial is removed to keep the next label from
    // seeing a taken name.
    fs::remove(partial_path_for(*r));
  }
}

// A name counts as taken if either the final or the partial name is in use, whether by a file, a
// folder or a link that leads nowhere.
TEST(OutputNamesTest, TakenNamesMoveOnToNumberedOnes) {
  struct Case {
    const char* name;
    std::vector<const char*> present;
    const char* expected;
  };
  const Case cases[] = {
      {"final exists", {"clip-2x.mp4"}, "clip-2x-1.mp4"},
      {"only the partial exists", {"clip-2x.partial.mp4"}, "clip-2x-1.mp4"},
      {"plain and first numbered taken", {"clip-2x.mp4", "clip-2x-1.partial.mp4"}, "clip-2x-2.mp4"},
      {"a folder of the name", {"clip-2x.mp4/"}, "clip-2x-1.mp4"},
      // A trailing "@" makes a link that leads nowhere.
      {"a dangling link at the final name", {"clip-2x.mp4@"}, "clip-2x-1.mp4"},
      {"dangling links at both names", {"clip-2x.mp4@", "clip-2x-1.partial.mp4@"}, "clip-2x-2.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("names-taken");
    for (const char* p : c.present) {
      std::string s = p;
      // A trailing "/" marks a folder, "@" marks a link to the missing "nowhere", and anything
      // else is a one-byte file.
      if (s.back() == '/') fs::create_directory(dir / s.substr(0, s.size() - 1));
      else if (s.back() == '@') fs::create_symlink(dir / "nowhere", dir / s.substr(0, s.size() - 1));
      else write_file(dir / s, "x");
    }
    auto r = allocate_output_path(dir / "clip.mp4", std::nullopt, 2.0);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, dir / c.expected);
    EXPECT_TRUE(fs::exists(partial_path_for(*r)));
    for (const char* p : c.present) {
      std::string s = p;
      if (s.back() != '@') continue;
      const fs::path link = dir / s.substr(0, s.size() - 1);
      EXPECT_TRUE(fs::is_symlink(link)) << link;
      // Reservation must not follow a dangling link and create its target.
      EXPECT_FALSE(fs::exists(dir / "nowhere"));
    }
  }

  // A dangling link under the partial name: no metadata, but exclusive creation still refuses it.
  TempDir dir("names-dangling");
  // Only the partial name is occupied, yet the plain name is still skipped.
  fs::create_symlink(dir / "nowhere", dir / "clip-2x.partial.mp4");
  auto r = allocate_output_path(dir / "clip.mp4", std::nullopt, 2.0);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, dir / "clip-2x-1.mp4");
}

// With the plain name and numbers 1 to 9998 taken, the first call gets 9999. The second call sees
// 9999 taken through its partial. On the pass with n = 10000 it checks the -9999 candidate, then
// fails the n > 9999 test before building -10000, so no partial for 10000 is ever created.
TEST(OutputNamesTest, AllNamesTakenUpTo9999) {
  TempDir dir("names-full");
  write_file(dir / "a-2x.mp4", "");
  for (int n = 1; n <= 9998; ++n) write_file(dir / ("a-2x-" + std::to_string(n) + ".mp4"), "");
  auto last = allocate_output_path(dir / "a.mp4", std::nullopt, 2.0);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, dir / "a-2x-9999.mp4");
  auto none = allocate_output_path(dir / "a.mp4", std::nullopt, 2.0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), core::JobError::failed("Could not find a free output file name."));
  EXPECT_FALSE(fs::exists(dir / "a-2x-10000.partial.mp4"));
}

TEST(OutputNamesTest, Refusals) {
  TempDir dir("names-refusals");
  write_file(dir / "file", "x");
  struct Case {
    fs::path input;
    std::optional<fs::path> out;
    const char* message;
  };
  // The third case has both an unsupported input and a missing folder, yet reports the container
  // message. The container is checked before the folder.
  const Case cases[] = {
      {dir / "clip.mp4", dir / "file", "The output path is not a folder."},
      {dir / "clip.mp4", dir / "missing", "The output folder does not exist."},
      {dir / "clip.wmv", dir / "missing",
       "Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version."},
  };
  for (const Case& c : cases) {
    auto r = allocate_output_path(c.input, c.out, 1.5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), core::JobError::failed(c.message));
  }
  // A folder in which nothing can be created (even by root).
  auto denied = allocate_output_path(dir / "clip.mp4", fs::path("/sys"), 1.5);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message, "Could not prepare the output file.");
  ASSERT_TRUE(denied.error().technical);
  EXPECT_FALSE(denied.error().technical->empty());
}

// `unit` n times over.
std::string times(std::size_t n, std::string_view unit) {
  // Builds `unit` repeated n times, used to make stems of whole multi-byte characters.
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(OutputNamesTest, StemsAndRelativeInputs) {
  TempDir dir("names-stems");
  // This stem is 36 + 150 = 186 bytes, well under the limit, so it is kept whole.
  const std::string long_stem = "my holiday video from the summer of " + std::string(150, 'x');
  const std::string emoji = "\U0001F3AC";  // four bytes
  struct Case {
    std::string input;
    std::string expected;
    std::vector<std::string> present = {};
  };
  // At 1.25x the partial name adds "-1.25x.partial.mp4" (18 bytes) to the stem: a stem of up to
  // 237 bytes keeps its name, a longer one is cut to fit 255 bytes.
  const Case cases[] = {
      {"my_holiday_video_from_summer.mp4", "my_holiday_video_from_summer-1.25x.mp4"},
      {long_stem + ".mp4", long_stem + "-1.25x.mp4"},
      {"Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e \u2013 \u00e9t\u00e9.MOV",
       "Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e \u2013 \u00e9t\u00e9-1.25x.mov"},
      {"\u6771\u4eac\u306e\u591c\u666f \u65c5\u884c\u30d3\u30c7\u30aa.webm",
       "\u6771\u4eac\u306e\u591c\u666f \u65c5\u884c\u30d3\u30c7\u30aa-1.25x.webm"},
      {"a.b.c.m4v", "a.b.c-1.25x.m4v"},
      {"\xFF\xFE.mkv", "video-1.25x.mkv"},  // no valid UTF-8 stem
      {std::string(237, 'b') + ".mp4", std::string(237, 'b') + "-1.25x.mp4"},  // exactly fits
      {std::string(238, 'c') + ".mp4", std::string(237, 'c') + "-1.25x.mp4"},
      {std::string(246, 'd') + ".mp4", std::string(237, 'd') + "-1.25x.mp4"},  // a 250-byte name
      {times(62, emoji) + ".mp4", times(59, emoji) + "-1.25x.mp4"},  // 248 bytes, byte 237 inside an emoji
      {std::string(232, 'f') + ".webm", std::string(232, 'f') + "-1.25x.webm"},
      {std::string(240, 'f') + ".webm", std::string(236, 'f') + "-1.25x.webm"},
      // A numbered name is longer by its "-N": its stem gives up just those bytes.
      {std::string(246, 'g') + ".mp4", std::string(235, 'g') + "-1.25x-1.mp4", {std::string(237, 'g') + "-1.25x.mp4"}},
      {std::string(235, 'h') + ".mp4", std::string(235, 'h') + "-1.25x-1.mp4", {std::string(235, 'h') + "-1.25x.mp4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    for (const std::string& p : c.present) write_file(dir / p, "x");
    auto r = allocate_output_path(dir / c.input, std::nullopt, 1.25);
    ASSERT_TRUE(r) << r.error().message << " / " << r.error().technical.value_or("");
    EXPECT_EQ(*r, dir / c.expected);
    EXPECT_TRUE(fs::is_regular_file(partial_path_for(*r)));
    // Every partial name, the longest name involved, stays within 255 bytes.
    EXPECT_LE(partial_path_for(*r).filename().string().size(), 255u);
    // Each reserved partial must be recognisable by the start-up sweep.
    EXPECT_TRUE(is_partial_name(partial_path_for(*r).filename().string()));
  }

  fs::path before = fs::current_path();
  // The bare input has an empty parent, so the folder is empty and the result is relative to the
  // working directory.
  fs::current_path(dir.path());
  auto bare = allocate_output_path("clip.webm", std::nullopt, 0.5);
  // The directory is restored before any ASSERT, so a failure cannot leave later tests in the
  // wrong folder.
  fs::current_path(before);
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, fs::path("clip-0.5x.webm"));
  EXPECT_TRUE(fs::exists(dir / "clip-0.5x.partial.webm"));
}

// The barrier releases both threads together to make the race likely. The allocation lock lets
// only one see the plain name free; the other finds that name's partial and takes -1. Twenty
// rounds repeat the race.
TEST(OutputNamesTest, ConcurrentReservationsOfOneInputGetDistinctNames) {
  for (int round = 0; round < 20; ++round) {
    TempDir dir("names-race");
    std::barrier start(2);
    fs::path got[2];
    auto worker = [&](int k) {
      start.arrive_and_wait();
      auto r = allocate_output_path(dir / "clip.mp4", std::nullopt, 1.5);
      // A failed call leaves an empty path, and the set comparison below then fails.
      if (r) got[k] = *r;
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    std::set<fs::path> names{got[0], got[1]};
    EXPECT_EQ(names, (std::set<fs::path>{dir / "clip-1.5x.mp4", dir / "clip-1.5x-1.mp4"}));
  }
}

TEST(OutputNamesTest, PartialPaths) {
  EXPECT_EQ(partial_path_for("/v/clip-1.5x.mp4"), fs::path("/v/clip-1.5x.partial.mp4"));
  EXPECT_EQ(partial_path_for("/v/a.b-2x-3.m4v"), fs::path("/v/a.b-2x-3.partial.m4v"));
  // A name with no extension gets "mp4".
  EXPECT_EQ(partial_path_for("/v/noext"), fs::path("/v/noext.partial.mp4"));
  // A stem that is not valid UTF-8 becomes "output".
  EXPECT_EQ(partial_path_for("/v/\xFF.mov"), fs::path("/v/output.partial.mov"));
  EXPECT_EQ(partial_path_for("clip.avi"), fs::path("clip.partial.avi"));
}

TEST(OutputNamesTest, PartialNameForm) {
  for (const char* name : {"clip-1.5x.partial.mp4", "a.b-2x-3.partial.m4v", "x-0.25x-9999.partial.mkv",
                           "-x-4x.partial.avi", "video-1x.partial.mov", "clip-2x.partial.webm"})
    EXPECT_TRUE(is_partial_name(name)) << name;
  // Traces of some rejections follow. "-0" and "-10000" are not accepted as numbers, so the
  // remaining text no longer ends in "x". "-2x" leaves an empty stem. In "2.x" nothing follows the
  // point in the label. An upper-case "MP4" is refused.
  for (const char* name : {"holiday.mp4", "clip-2x.mp4", "clip.partial.mp4", "clip-2x.partial.txt", "clip-2x.partial.MP4",
                           "clip-2x.partial.", "-2x.partial.mp4", "clip-x.partial.mp4", "clip-2x-0.partial.mp4",
                           "clip-2x-10000.partial.mp4", "clip-2.x.partial.mp4", "clip-2x.partial.mp4.bak", "notes.txt"})
    EXPECT_FALSE(is_partial_name(name)) << name;
}

TEST(OutputNamesTest, RemovingLeftovers) {
  const char* target = "vola_kesti_lib::media::job";
  TempDir dir("names-remove");
  {
    testing::LogCapture logs;
    remove_partial_output(dir / "absent.partial.mp4", dir / "absent.mp4");
    // Nothing is logged when neither file exists.
    EXPECT_TRUE(logs.lines().empty());
  }
  {
    testing::LogCapture logs;
    write_file(dir / "a.partial.mp4", "partial");
    write_file(dir / "a.mp4", "");
    remove_partial_output(dir / "a.partial.mp4", dir / "a.mp4");
    EXPECT_FALSE(fs::exists(dir / "a.partial.mp4"));
    // An empty final file is removed as a leftover, alongside the partial.
    EXPECT_FALSE(fs::exists(dir / "a.mp4"));  // empty final file: a leftover
    EXPECT_TRUE(logs.has("INFO", target, "removed partial output " + (dir / "a.partial.mp4").string()));
  }
  {
    // This block has no LogCapture, so it checks only which files remain.
    write_file(dir / "b.partial.mp4", "");
    write_file(dir / "b.mp4", "finished video");
    remove_partial_output(dir / "b.partial.mp4", dir / "b.mp4");
    EXPECT_FALSE(fs::exists(dir / "b.partial.mp4"));
    EXPECT_TRUE(fs::exists(dir / "b.mp4"));  // never delete a real result
  }
  {
    testing::LogCapture logs;
    fs::create_directory(dir / "c.partial.mp4");
    write_file(dir / "c.partial.mp4" / "inside", "x");
    // The partial is a non-empty folder, so the remove call fails and the function only logs a
    // warning.
    remove_partial_output(dir / "c.partial.mp4", dir / "c.mp4");
    EXPECT_TRUE(fs::exists(dir / "c.partial.mp4"));
    // The expected text ends with the system's error message for removing a non-empty folder.
    EXPECT_TRUE(logs.has("WARN", target,
                         "could not remove partial " + (dir / "c.partial.mp4").string() + ": Directory not empty"));
  }
}

}  // namespace
}  // namespace vk::media
