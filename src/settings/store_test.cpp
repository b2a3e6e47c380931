/*
 * Checks the settings store against a temporary configuration folder, with a "videos out" folder
 * to store as the export folder. Each test writes settings.json directly, then checks what loading
 * and storing return and the exact text left on disk, including after writes made to fail by lack
 * of room.
 */
#include "settings/store.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/app_handle_testing.hpp"
#include "no_room.hpp"
#include "temp_dir.hpp"

namespace vk::settings {
namespace {
namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The space in the name checks that paths with spaces are stored and compared unchanged.
    fs::create_directories(root_ / "videos out");
    app_ = std::make_unique<core::RecordingAppHandle>(root_ / "config" / "com.volakesti.desktop", root_ / "logs");
    auto p = settings_path(*app_);
    ASSERT_TRUE(p);
    path_ = *p;
  }

  test_support::TempDir root_{"settings"};
  std::unique_ptr<core::RecordingAppHandle> app_;
  fs::path path_;
};

TEST_F(SettingsStoreTest, NoFileGivesNullAndCreatesOnlyTheFolder) {
  EXPECT_EQ(path_, root_ / "config" / "com.volakesti.desktop" / "settings.json");
  auto s = load_settings(path_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->export_dir, std::nullopt);
  EXPECT_TRUE(fs::is_directory(path_.parent_path()));
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(SettingsStoreTest, AcceptedFileForms) {
  struct Case {
    std::string text;
    std::optional<std::string> dir;
  };
  // Each accepted form: blank text, an empty object or array, an explicit null, the array form
  // with the value, and an object with unknown fields and surrounding whitespace.
  const std::vector<Case> cases{
      {" \n", std::nullopt},
      {"{}", std::nullopt},
      {"[]", std::nullopt},
      {R"({"exportDir":null})", std::nullopt},
      {R"(["C:\\Videos"])", "C:\\Videos"},
      {R"( {"theme":"dark","exportDir":"/srv/out"} )", "/srv/out"},
  };
  for (const auto& c : cases) {
    write_file(path_, c.text);
    auto s = load_settings(path_);
    ASSERT_TRUE(s) << c.text << ": " << s.error().technical.value_or("");
    EXPECT_EQ(s->export_dir, c.dir) << c.text;
  }
}

TEST_F(SettingsStoreTest, InvalidFileBlocksSavingButFolderChecksComeFirst) {
  const std::string bad = R"({"exportDir":"/a","exportDir":"/b"})";
  write_file(path_, bad);
  auto s = load_settings(path_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "Settings file is invalid. Fix or delete settings.json.");
  EXPECT_EQ(s.error().technical, "duplicate field `exportDir` at line 1 column 34");

  write_file(path_, "7");
  EXPECT_EQ(load_settings(path_).error().technical, "invalid type: integer `7`, expected struct AppSettings at line 1 column 1");

  // An existing folder gets as far as reading the file, which is invalid.
  auto blocked = store_export_dir(path_, (root_ / "videos out").string());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "Settings file is invalid. Fix or delete settings.json.");
  // A missing folder is reported first, without reading the file, and the file keeps its text.
  auto missing = store_export_dir(path_, (root_ / "nowhere").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "The export folder does not exist.");
  EXPECT_FALSE(missing.error().technical);
  EXPECT_EQ(read_file(path_), "7");
}

TEST_F(SettingsStoreTest, StoreChecksTrimsAndWritesTheRecord) {
  // The unknown "other" field does not survive the rewrite.
  write_file(path_, R"({"exportDir":"/old","other":true})");
  auto stored = store_export_dir(path_, "  " + (root_ / "videos out").string() + "\t");
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->export_dir, (root_ / "videos out").string());
  EXPECT_EQ(read_file(path_), "{\n  \"exportDir\": \"" + (root_ / "videos out").string() + "\"\n}");

  write_file(root_ / "a-file", "x");
  auto not_folder = store_export_dir(path_, (root_ / "a-file").string());
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().message, "The export path is not a folder.");
  EXPECT_FALSE(not_folder.error().technical);

  // Null, empty and blank arguments all store null.
  for (std::optional<std::string> arg : {std::optional<std::string>(), std::optional<std::string>(""),
                                         std::optional<std::string>("   ")}) {
    auto cleared = store_export_dir(path_, arg);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->export_dir, std::nullopt);
    EXPECT_EQ(read_file(path_), "{\n  \"exportDir\": null\n}");
  }
}

TEST_F(SettingsStoreTest, RelativeFolderIsStoredAsTyped) {
  const fs::path cwd = fs::current_path();
  // A relative folder is checked against the current folder. The current folder is restored before
  // any assertion can return early.
  fs::current_path(root_);
  auto stored = store_export_dir(path_, "videos out/../videos out");
  fs::current_path(cwd);
  ASSERT_TRUE(stored);
  // The path is stored as typed, not normalized.
  EXPECT_EQ(stored->export_dir, "videos out/../videos out");
}

TEST_F(SettingsStoreTest, FailedWriteKeepsThePreviousFile) {
  ASSERT_TRUE(store_export_dir(path_, (root_ / "videos out").string()));
  const std::string before = read_file(path_);
  {
    test_support::NoRoomToWrite full;
    // Clearing the setting still rewrites the file, so it fails while there is no room.
    auto r = store_export_dir(path_, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Could not write settings.");
  }
  EXPECT_EQ(read_file(path_), before);
  // Nothing of the failed write is left behind.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(path_.parent_path())) left.insert(e.path().filename().string());
  // Only the lock file and settings.json remain; no temporary file is left.
  EXPECT_EQ(left, (std::set<std::string>{"data.lock", "settings.json"}));
}

}  // namespace
}  // namespace vk::settings
