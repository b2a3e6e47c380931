// The user-data commands as the page calls them: argument decoding, answers, rejections and the
// command log lines.
#include <gtest/gtest.h>
#include "app/services.hpp"
#include "core/app_handle_testing.hpp"
#include "core/log.hpp"
#include "temp_dir.hpp"

namespace vk {
namespace {
namespace fs = std::filesystem;

using test_support::read_file;

class UserDataCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::configure(log::Config{});
    config_ = root_ / "config" / "com.volakesti.desktop";
    backend_ = std::make_unique<app::Backend>(std::make_shared<core::RecordingAppHandle>(config_, root_ / "logs"), 1);
  }

  struct Call {
    bool ok = false;
    std::string value;  // answer text, or the rejection as compact JSON
    std::string log;    // what was written to standard output meanwhile
  };
  Call call(std::string_view name, std::string_view args) {
    Call out;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(backend_->table.invoke(name, args, [&](app::Reply r) {
      out.ok = r.has_value();
      out.value = r ? r.value() : r.error().value.dump();
    }));
    out.log = ::testing::internal::GetCapturedStdout();
    return out;
  }

  test_support::TempDir root_{"userdata"};
  fs::path config_;
  std::unique_ptr<app::Backend> backend_;
};

TEST_F(UserDataCommandsTest, PresetCommands) {
  auto listed = call("list_presets", "{}");
  ASSERT_TRUE(listed.ok) << listed.value;
  EXPECT_TRUE(listed.value.starts_with(
      R"([{"id":"builtin-0.75","name":"Slow review 0.75x","speed":0.75,"preservePitch":true,"kind":"builtIn"},)"));
  EXPECT_TRUE(listed.log.empty()) << listed.log;

  auto saved = call("save_preset", R"({"name":"  Lecture  ","speed":2,"preservePitch":true})");
  ASSERT_TRUE(saved.ok) << saved.value;
  auto preset = nlohmann::ordered_json::parse(saved.value);
  EXPECT_EQ(saved.value, R"({"id":")" + preset["id"].get<std::string>() +
                             R"(","name":"Lecture","speed":2.0,"preservePitch":true,"kind":"custom"})");
  EXPECT_NE(saved.log.find("[INFO][vola_kesti_lib::commands::presets] save_preset name=  Lecture   speed=2 pitch=true\n"),
            std::string::npos)
      << saved.log;
  EXPECT_NE(saved.log.find("[INFO][vola_kesti_lib::presets::store] saved custom preset id=" +
                           preset["id"].get<std::string>() + " name=Lecture\n"),
            std::string::npos);
  EXPECT_NE(read_file(config_ / "presets.json").find("\"speed\": 2.0,"), std::string::npos);

  auto text_speed = call("save_preset", R"({"name":"x","speed":"2","preservePitch":true})");
  EXPECT_FALSE(text_speed.ok);
  EXPECT_NE(text_speed.value.find("invalid args `speed` for command `save_preset`"), std::string::npos);

  auto slow = call("save_preset", R"({"name":"slow","speed":0.1,"preservePitch":false})");
  EXPECT_FALSE(slow.ok);
  EXPECT_EQ(slow.value, R"({"code":"failed","message":"Speed must be between 0.25x and 4x.","technical":null})");
  EXPECT_NE(slow.log.find("save_preset name=slow speed=0.1 pitch=false"), std::string::npos);

  auto builtin = call("delete_preset", R"({"id":"builtin-1"})");
  EXPECT_FALSE(builtin.ok);
  EXPECT_EQ(builtin.value, R"({"code":"failed","message":"Built-in presets cannot be deleted.","technical":null})");
  auto deleted = call("delete_preset", R"({"id":")" + preset["id"].get<std::string>() + R"("})");
  ASSERT_TRUE(deleted.ok) << deleted.value;
  EXPECT_EQ(deleted.value, "null");
  EXPECT_NE(deleted.log.find("[INFO][vola_kesti_lib::commands::presets] delete_preset id=" + preset["id"].get<std::string>()),
            std::string::npos);
}

TEST_F(UserDataCommandsTest, SettingsCommands) {
  auto none = call("get_settings", "{}");
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.value, R"({"exportDir":null})");
  EXPECT_FALSE(fs::exists(config_ / "settings.json"));

  fs::create_directories(root_ / "out");
  const std::string dir = (root_ / "out").string();
  auto saved = call("save_export_dir", R"({"exportDir":" )" + dir + R"( "})");
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value, R"({"exportDir":")" + dir + R"("})");
  EXPECT_NE(saved.log.find("[INFO][vola_kesti_lib::commands::settings] save_export_dir=Some(\" " + dir + " \")\n"),
            std::string::npos)
      << saved.log;
  EXPECT_EQ(call("get_settings", "{}").value, R"({"exportDir":")" + dir + R"("})");

  auto escaped = call("save_export_dir", R"({"exportDir":"C:\\Videos\n\"x\""})");
  EXPECT_EQ(escaped.value, R"({"code":"failed","message":"The export folder does not exist.","technical":null})");
  EXPECT_NE(escaped.log.find(R"(save_export_dir=Some("C:\\Videos\n\"x\""))"), std::string::npos) << escaped.log;

  auto absent = call("save_export_dir", "{}");
  ASSERT_TRUE(absent.ok);
  EXPECT_EQ(absent.value, R"({"exportDir":null})");
  EXPECT_NE(absent.log.find("save_export_dir=None\n"), std::string::npos);
}

TEST_F(UserDataCommandsTest, SupportBundleCommand) {
  auto blank = call("export_support_zip", R"({"outputPath":"   "})");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.value, R"({"code":"failed","message":"No save path was chosen for the support zip.","technical":null})");
  EXPECT_TRUE(blank.log.empty()) << blank.log;

  auto wrong = call("export_support_zip", R"({"outputPath":"  report.zip.txt "})");
  EXPECT_EQ(wrong.value, R"({"code":"failed","message":"Support export must be a .zip file.","technical":null})");
  EXPECT_NE(wrong.log.find("[INFO][vola_kesti_lib::commands::support] export_support_zip output=report.zip.txt\n"),
            std::string::npos)
      << wrong.log;

  const std::string target = (root_ / "b.zip").string();
  auto written = call("export_support_zip", R"({"outputPath":"  )" + target + R"(  "})");
  ASSERT_TRUE(written.ok) << written.value;
  EXPECT_EQ(written.value, R"({"zipPath":")" + target + R"(","logDir":")" + (root_ / "logs").string() +
                               R"(","filesIncluded":2})");
  EXPECT_TRUE(fs::is_regular_file(target));
}

}  // namespace
}  // namespace vk
