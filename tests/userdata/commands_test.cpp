// The user-data commands as the page calls them: argument decoding, answers, rejections and the
// command log lines.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "app/services.hpp"
#include "app/shell_services.hpp"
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

// The page's log forwarding needs a host only to exist; it never asks it for anything.
struct NoHost : app::ShellHost {
  Expected<core::json::Json, std::string> dialog_open(const app::OpenDialogOptions&) override { return unexpected(no()); }
  Expected<core::json::Json, std::string> dialog_save(const app::SaveDialogOptions&) override { return unexpected(no()); }
  Expected<void, std::string> dialog_message(const app::MessageDialogOptions&) override { return unexpected(no()); }
  Expected<void, std::string> open_url(const std::string&) override { return unexpected(no()); }
  Expected<void, std::string> open_path(const std::string&) override { return unexpected(no()); }
  Expected<void, std::string> reveal(const std::string&) override { return unexpected(no()); }
  Expected<void, std::string> restart() override { return unexpected(no()); }
  void exit(int) override {}
  static std::string no() { return "not in this test"; }
};

// Text from the user or the page that holds line breaks, written through the real rotating log
// file: every line of the file is still one whole record, and no forged record appears.
TEST_F(UserDataCommandsTest, ControlCharactersInUserTextNeverForgeALogLine) {
  const fs::path logs = root_ / "logs";
  log::Config to_file;
  to_file.to_stdout = false;
  to_file.log_dir = logs;
  log::configure(to_file);
  const std::string forged = "[2020-01-01][00:00:00][ERROR][vola_kesti_lib] x";

  ASSERT_TRUE(call("save_preset", R"({"name":"Lecture\n)" + forged + R"(","speed":1.5,"preservePitch":true})").ok);
  EXPECT_FALSE(call("delete_preset", R"({"id":"custom-1\r\n)" + forged + R"("})").ok);
  EXPECT_FALSE(call("export_support_zip", R"({"outputPath":"out\n)" + forged + R"(\u001b[2J.txt"})").ok);
  EXPECT_FALSE(call("inspect_video", R"({"path":"/nowhere/clip\u2028\u0085)" + forged + R"(.mp4"})").ok);
  const app::AppContext context = app::build_app_context({});
  NoHost host;
  ASSERT_TRUE(app::invoke_shell_command(context, host, "plugin:log|log",
                                        R"({"level":4,"message":"page says\n)" + forged + R"("})", {}));
  log::flush();
  log::configure(log::Config{});

  const std::string text = read_file(logs / "vola-kesti.log");
  const std::regex record(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(INFO|WARN|ERROR)\]\[[a-z_:]+\] [^\x00-\x1f\x7f]*)");
  std::istringstream lines(text);
  std::vector<std::string> messages;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, record)) << line;
    EXPECT_FALSE(line.starts_with("[2020-01-01]")) << line;
    messages.push_back(line.substr(line.find("] ") + 2));
  }
  EXPECT_NE(text.find("] save_preset name=Lecture\\n" + forged + " speed=1.5 pitch=true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] saved custom preset id=custom-"), std::string::npos) << text;
  EXPECT_NE(text.find("] delete_preset id=custom-1\\r\\n" + forged + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] export_support_zip output=out\\n" + forged + "\\u{1b}[2J.txt\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\\u{85}" + forged), std::string::npos) << text;
  EXPECT_NE(text.find("[WARN][webview] page says\\n" + forged + "\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace vk
