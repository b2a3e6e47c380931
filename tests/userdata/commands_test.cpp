// The user-data commands as the page calls them: argument decoding, answers, rejections and the
// command log lines.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

#include "app/services.hpp"
#include "commands/backend.hpp"
#include "app/shell_services.hpp"
#include "core/app_handle_testing.hpp"
#include "core/log.hpp"
#include "platform/file_lock.hpp"
#include "platform/log_file.hpp"
#include "temp_dir.hpp"

namespace vk {
namespace {
namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

// The files of `dir` whose names end in ".tmp".
std::size_t temporary_files_in(const fs::path& dir) {
  std::size_t n = 0;
  // Each entry adds the bool from ends_with, so one per matching name, folders included;
  // directory_iterator throws if `dir` does not exist, so callers create it first.
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().ends_with(".tmp");
  return n;
}

// gtest builds a new fixture for each test, so every test gets its own temporary root,
// configuration folder and backend, and no data file carries over between tests.
class UserDataCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets logging to the default configuration; the tests expect command log lines in what
    // call() captures from standard output, and one test points logging at a file and must not
    // leave it that way.
    log::configure(log::Config{});
    // Only a path: the folder is not made here. Some tests create it themselves, and
    // PresetCommands reads presets.json there after a save without doing so.
    config_ = root_ / "config" / "com.volakesti.desktop";
    // The logs path given here is the one the support bundle answer reports as logDir.
    backend_ = std::make_unique<commands::Backend>(std::make_shared<core::RecordingAppHandle>(config_, root_ / "logs"), 1);
  }

  struct Call {
    bool ok = false;
    std::string value;  // answer text, or the rejection as compact JSON
    std::string log;    // what was written to standard output meanwhile
  };
  // Calls a command and waits for its answer, which a data-file change gives on a worker.
  Call call(std::string_view name, std::string_view args) {
    // The answer may come on a worker thread, so a promise carries it back and the test blocks on
    // it.
    Call out;
    std::promise<app::Reply> answered;
    ::testing::internal::CaptureStdout();
    // invoke's own result only says the command was taken; the answer arrives through the
    // callback.
    EXPECT_TRUE(backend_->table.invoke(name, args, [&](app::Reply r) { answered.set_value(std::move(r)); }));
    const app::Reply r = answered.get_future().get();
    out.ok = r.has_value();
    // A rejection's JSON is dumped compactly, e.g.
    // {"code":"failed","message":"…","technical":null}, which is the form the tests compare
    // against.
    out.value = r ? r.value() : r.error().value.dump();
    // Read only after the answer, so every line written before the reply is included.
    out.log = ::testing::internal::GetCapturedStdout();
    return out;
  }

  // Named "userdata"; each test gets a fresh one because the fixture is rebuilt per test.
  test_support::TempDir root_{"userdata"};
  fs::path config_;
  std::unique_ptr<commands::Backend> backend_;
};

TEST_F(UserDataCommandsTest, PresetCommands) {
  // With no presets file yet, built-in presets come first, and listing writes no log line.
  auto listed = call("list_presets", "{}");
  ASSERT_TRUE(listed.ok) << listed.value;
  EXPECT_TRUE(listed.value.starts_with(
      R"([{"id":"builtin-0.75","name":"Slow review 0.75x","speed":0.75,"preservePitch":true,"kind":"builtIn"},)"));
  EXPECT_TRUE(listed.log.empty()) << listed.log;

  // The stored name is trimmed to "Lecture", but the log line shows the raw padded name; the
  // integer speed 2 comes back as 2.0.
  auto saved = call("save_preset", R"({"name":"  Lecture  ","speed":2,"preservePitch":true})");
  ASSERT_TRUE(saved.ok) << saved.value;
  // The id is generated, so it is read out of the answer to build the exact expected text.
  auto preset = nlohmann::ordered_json::parse(saved.value);
  EXPECT_EQ(saved.value, R"({"id":")" + preset["id"].get<std::string>() +
                             R"(","name":"Lecture","speed":2.0,"preservePitch":true,"kind":"custom"})");
  EXPECT_NE(saved.log.find("[INFO][vola_kesti_lib::commands::presets] save_preset name=  Lecture   speed=2 pitch=true\n"),
            std::string::npos)
      << saved.log;
  EXPECT_NE(saved.log.find("[INFO][vola_kesti_lib::presets::store] saved custom preset id=" +
                           preset["id"].get<std::string>() + " name=Lecture\n"),
            std::string::npos);
  // The file on disk is pretty-printed, and the speed keeps its ".0" there too.
  EXPECT_NE(read_file(config_ / "presets.json").find("\"speed\": 2.0,"), std::string::npos);

  // A speed sent as text fails at argument decoding, before the command body runs or any range
  // check.
  auto text_speed = call("save_preset", R"({"name":"x","speed":"2","preservePitch":true})");
  EXPECT_FALSE(text_speed.ok);
  EXPECT_NE(text_speed.value.find("invalid args `speed` for command `save_preset`"), std::string::npos);

  // 0.1 is below the 0.25 lower bound; the log line is still written, so logging comes before
  // validation.
  auto slow = call("save_preset", R"({"name":"slow","speed":0.1,"preservePitch":false})");
  EXPECT_FALSE(slow.ok);
  EXPECT_EQ(slow.value, R"({"code":"failed","message":"Speed must be between 0.25x and 4x.","technical":null})");
  EXPECT_NE(slow.log.find("save_preset name=slow speed=0.1 pitch=false"), std::string::npos);

  // Ids of built-in presets are refused even though they exist.
  auto builtin = call("delete_preset", R"({"id":"builtin-1"})");
  EXPECT_FALSE(builtin.ok);
  EXPECT_EQ(builtin.value, R"({"code":"failed","message":"Built-in presets cannot be deleted.","technical":null})");
  auto deleted = call("delete_preset", R"({"id":")" + preset["id"].get<std::string>() + R"("})");
  ASSERT_TRUE(deleted.ok) << deleted.value;
  // A successful delete answers JSON null.
  EXPECT_EQ(deleted.value, "null");
  EXPECT_NE(deleted.log.find("[INFO][vola_kesti_lib::commands::presets] delete_preset id=" + preset["id"].get<std::string>()),
            std::string::npos);
}

TEST_F(UserDataCommandsTest, SettingsCommands) {
  // With no settings file the export folder is null, and reading does not create the file.
  auto none = call("get_settings", "{}");
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.value, R"({"exportDir":null})");
  EXPECT_FALSE(fs::exists(config_ / "settings.json"));

  fs::create_directories(root_ / "out");
  const std::string dir = (root_ / "out").string();
  // Spaces around the path are trimmed in the answer but kept in the log line, which shows the raw
  // argument in Some("…") form.
  auto saved = call("save_export_dir", R"({"exportDir":" )" + dir + R"( "})");
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value, R"({"exportDir":")" + dir + R"("})");
  EXPECT_NE(saved.log.find("[INFO][vola_kesti_lib::commands::settings] save_export_dir=Some(\" " + dir + " \")\n"),
            std::string::npos)
      << saved.log;
  EXPECT_EQ(call("get_settings", "{}").value, R"({"exportDir":")" + dir + R"("})");

  // The decoded path holds a backslash, a line break and quotes; it is refused as a missing
  // folder, while the log shows it escaped on one line.
  auto escaped = call("save_export_dir", R"({"exportDir":"C:\\Videos\n\"x\""})");
  EXPECT_EQ(escaped.value, R"({"code":"failed","message":"The export folder does not exist.","technical":null})");
  EXPECT_NE(escaped.log.find(R"(save_export_dir=Some("C:\\Videos\n\"x\""))"), std::string::npos) << escaped.log;

  // An absent exportDir clears the setting, answers null and logs None.
  auto absent = call("save_export_dir", "{}");
  ASSERT_TRUE(absent.ok);
  EXPECT_EQ(absent.value, R"({"exportDir":null})");
  EXPECT_NE(absent.log.find("save_export_dir=None\n"), std::string::npos);
}

TEST_F(UserDataCommandsTest, SupportBundleCommand) {
  // A path of spaces only is refused before any log line is written.
  auto blank = call("export_support_zip", R"({"outputPath":"   "})");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.value, R"({"code":"failed","message":"No save path was chosen for the support zip.","technical":null})");
  EXPECT_TRUE(blank.log.empty()) << blank.log;

  // The path is trimmed before it is logged and before the .zip check, which ".zip.txt" fails.
  auto wrong = call("export_support_zip", R"({"outputPath":"  report.zip.txt "})");
  EXPECT_EQ(wrong.value, R"({"code":"failed","message":"Support export must be a .zip file.","technical":null})");
  EXPECT_NE(wrong.log.find("[INFO][vola_kesti_lib::commands::support] export_support_zip output=report.zip.txt\n"),
            std::string::npos)
      << wrong.log;

  const std::string target = (root_ / "b.zip").string();
  // The padded path is trimmed, so the answer names the bare target.
  auto written = call("export_support_zip", R"({"outputPath":"  )" + target + R"(  "})");
  ASSERT_TRUE(written.ok) << written.value;
  EXPECT_EQ(written.value, R"({"zipPath":")" + target + R"(","logDir":")" + (root_ / "logs").string() +
                               R"(","filesIncluded":2})");
  EXPECT_TRUE(fs::is_regular_file(target));
}

// Changes that wait for the data lock (another running copy holds it) leave the calling thread at
// once: the commands called after them are answered while they wait, and once the lock is let go
// they apply one after another in the order they were called.
TEST_F(UserDataCommandsTest, ChangesWaitingForTheLockHoldUpNoOtherCommandAndApplyInOrder) {
  fs::create_directories(config_);
  fs::create_directories(root_ / "out");
  // A zero wait makes the acquire fail at once if the lock is already held.
  auto acquired = platform::FileLock::acquire(config_ / "data.lock", std::chrono::milliseconds(0));
  ASSERT_TRUE(acquired) << acquired.error().message;
  // Held in an optional so reset() lets go of the lock at a point the test chooses.
  std::optional<platform::FileLock> held(std::move(acquired).value());

  std::mutex mu;
  // Guarded by `mu` because the answers arrive on a worker thread.
  std::vector<std::pair<std::string, app::Reply>> changed;  // command, answer: in the order answered
  std::promise<void> all_changed;
  const std::vector<std::pair<std::string, std::string>> changes{
      {"save_preset", R"({"name":"Erste","speed":1.25,"preservePitch":true})"},
      {"save_preset", R"({"name":"Zweite","speed":1.5,"preservePitch":false})"},
      {"save_export_dir", R"({"exportDir":")" + (root_ / "out").string() + R"("})"},
      {"save_preset", R"({"name":"Dritte","speed":2,"preservePitch":true})"},
  };
  for (const auto& [name, args] : changes)
    ASSERT_TRUE(backend_->table.invoke(name, args, [&, name](app::Reply r) {
      std::lock_guard lock(mu);
      changed.emplace_back(name, std::move(r));
      // The promise is set once, when the fourth answer arrives, so the test can wait for all of
      // them.
      if (changed.size() == changes.size()) all_changed.set_value();
    }));

  // Each of these answers before its invoke returns, while every change still waits.
  for (const char* other : {"get_app_status", "list_presets", "get_settings"}) {
    bool answered = false;
    // `answered` is a plain local read right after invoke, which holds only because these commands
    // answer before invoke returns.
    ASSERT_TRUE(backend_->table.invoke(other, "{}", [&](app::Reply r) { answered = r.has_value(); }));
    EXPECT_TRUE(answered) << other;
  }
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(changed.empty()) << changed.size() << " changes answered before the lock was let go";
  }

  // Letting go of the lock is what lets the queued changes run.
  held.reset();
  all_changed.get_future().get();
  ASSERT_EQ(changed.size(), changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changed[i].first, changes[i].first) << i;
    // gtest evaluates the streamed message only on failure, so error() is reached only when there
    // is no value.
    EXPECT_TRUE(changed[i].second.has_value()) << i << ": " << changed[i].second.error().value.dump();
  }
  std::vector<std::string> names;
  // Custom presets are listed in stored order, which must match the order the saves were called
  // in.
  for (const auto& p : nlohmann::json::parse(call("list_presets", "{}").value))
    if (p["kind"] == "custom") names.push_back(p["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Erste", "Zweite", "Dritte"}));
}

// A data file replaced by something that is not a small regular file is refused at once, by every
// command that reads it, and nothing is written in its place.
TEST_F(UserDataCommandsTest, DataFilesThatAreNotSmallRegularFilesAreRefusedAtOnce) {
  fs::create_directories(config_);
  fs::create_directories(root_ / "out");
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> make;
  };
  // Each kind of file is placed in turn at each data file's name.
  const std::vector<Case> cases{
      // Opened the ordinary way, a FIFO without a writer never answers.
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      // Read the ordinary way, an endless device fills the memory.
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
      // Valid text for either file, one byte past the limit.
      {"oversized", [](const fs::path& p) { write_file(p, "{}" + std::string(16 * 1024 * 1024 - 1, ' ')); }},
  };
  const std::string folder = (root_ / "out").string();
  struct Command {
    std::string file, name, args, message;
  };
  // Each command is paired with the data file it reads and the message it must refuse with.
  const std::vector<Command> commands{
      {"presets.json", "list_presets", "{}", "Could not read saved presets."},
      {"presets.json", "save_preset", R"({"name":"Vorlesung ü 講義","speed":1.5,"preservePitch":true})",
       "Could not read saved presets."},
      {"presets.json", "delete_preset", R"({"id":"custom-1"})", "Could not read saved presets."},
      {"settings.json", "get_settings", "{}", "Could not read settings."},
      {"settings.json", "save_export_dir", R"({"exportDir":")" + folder + R"("})", "Could not read settings."},
  };
  // Four cases by five commands make twenty runs, each with a fresh file that is removed
  // afterwards.
  for (const Case& c : cases) {
    for (const Command& command : commands) {
      const fs::path file = config_ / command.file;
      c.make(file);
      // symlink_status records the link itself rather than /dev/zero, so a later type change would
      // show the link was replaced.
      const fs::file_status before = fs::symlink_status(file);
      // For the oversized case, "{}" plus 16 MiB minus one spaces makes 16,777,217 bytes, and the
      // size must not change.
      const auto size = fs::is_regular_file(before) ? fs::file_size(file) : 0;
      auto answer = call(command.name, command.args);
      EXPECT_FALSE(answer.ok) << c.what << " " << command.name;
      // Parsed with exceptions off so a non-JSON answer fails the comparison instead of throwing.
      const auto error = nlohmann::json::parse(answer.value, nullptr, false);
      EXPECT_EQ(error.value("message", ""), command.message) << c.what << " " << command.name << ": " << answer.value;
      EXPECT_EQ(fs::symlink_status(file).type(), before.type()) << c.what << " " << command.name;
      if (fs::is_regular_file(before)) {
        EXPECT_EQ(fs::file_size(file), size);
      }
      // A refused command must leave no temporary file behind.
      EXPECT_EQ(temporary_files_in(config_), 0u) << c.what << " " << command.name;
      // remove_all deletes the link, not its target, and also takes away the folder case.
      fs::remove_all(file);
    }
  }
}

// Links that the user (or a dotfile manager) put in the configuration folder.
TEST_F(UserDataCommandsTest, LinksInTheConfigFolderAreWrittenThroughNeverFollowedFromTheTemporaryName) {
  fs::create_directories(config_);
  fs::create_directories(root_ / "dotfiles");
  fs::create_directories(root_ / "out");
  fs::create_directories(root_ / "out two");
  const std::vector<std::string> files{"presets.json", "settings.json"};

  // A link at the data file's name with ".tmp": the save neither writes where it points nor
  // removes it.
  write_file(root_ / "victim.txt", "keep me");
  // presets.json.tmp and settings.json.tmp become links to the victim file before any data file
  // exists.
  for (const auto& f : files) fs::create_symlink(root_ / "victim.txt", config_ / (f + ".tmp"));
  // The first save creates a regular presets.json in place of the missing file.
  ASSERT_TRUE(call("save_preset", R"({"name":"Erste Vorlesung","speed":1.25,"preservePitch":true})").ok);
  ASSERT_TRUE(call("save_export_dir", R"({"exportDir":")" + (root_ / "out").string() + R"("})").ok);
  EXPECT_EQ(read_file(root_ / "victim.txt"), "keep me");
  for (const auto& f : files) {
    EXPECT_EQ(fs::symlink_status(config_ / f).type(), fs::file_type::regular) << f;
    // The ".tmp" link must still exist and point to the same place after the saves.
    EXPECT_EQ(fs::read_symlink(config_ / (f + ".tmp")), root_ / "victim.txt") << f;
    // Removed so the next part starts without them.
    fs::remove(config_ / (f + ".tmp"));
  }

  // Data files that are relative links into another folder: each save changes the linked file,
  // and the link stays.
  for (const auto& f : files) {
    fs::copy_file(config_ / f, root_ / "dotfiles" / f);
    fs::remove(config_ / f);
    // The link is relative to its own folder, root/config/<app>, so "../.." reaches the root and
    // then the dotfiles folder.
    fs::create_symlink(fs::path("..") / ".." / "dotfiles" / f, config_ / f);
  }
  ASSERT_TRUE(call("save_preset", R"({"name":"講義 zwei","speed":2,"preservePitch":false})").ok);
  ASSERT_TRUE(call("save_export_dir", R"({"exportDir":")" + (root_ / "out two").string() + R"("})").ok);
  for (const auto& f : files) {
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(config_ / f))) << f;
    EXPECT_EQ(fs::read_symlink(config_ / f), fs::path("..") / ".." / "dotfiles" / f);
  }
  // No temporary file may remain beside the links or beside their targets.
  EXPECT_EQ(temporary_files_in(config_), 0u);
  EXPECT_EQ(temporary_files_in(root_ / "dotfiles"), 0u);
  const std::string presets = read_file(root_ / "dotfiles" / "presets.json");
  EXPECT_NE(presets.find("Erste Vorlesung"), std::string::npos) << presets;
  EXPECT_NE(presets.find("\u8b1b\u7fa9 zwei"), std::string::npos) << presets;
  // The settings file is checked byte for byte: two-space indent and no trailing line break.
  EXPECT_EQ(read_file(root_ / "dotfiles" / "settings.json"),
            "{\n  \"exportDir\": \"" + (root_ / "out two").string() + "\"\n}");
  EXPECT_EQ(call("get_settings", "{}").value, R"({"exportDir":")" + (root_ / "out two").string() + R"("})");
}

// A data file that is a dangling link into the user's folders, as a dotfile manager leaves one
// before the first save: the save makes the file it names, the next one replaces it, and the
// user's file beside it whose name is that file's with ".tmp" is neither opened nor removed.
TEST_F(UserDataCommandsTest, ASaveThroughALinkTouchesNoFileOfTheUsersBesideIt) {
  fs::create_directories(config_);
  const fs::path docs = root_ / "Docs ü 文書";
  fs::create_directories(docs);
  fs::create_directories(root_ / "out");
  struct Case {
    std::string file, linked, command;
    std::vector<std::string> args, stored;
  };
  const std::string out = (root_ / "out").string();
  const std::vector<Case> cases{
      {"presets.json", "plan.json", "save_preset",
       {R"({"name":"Plan für 講義","speed":1.5,"preservePitch":true})", R"({"name":"Zweiter Plan","speed":2,"preservePitch":false})"},
       {"Plan für 講義", "Zweiter Plan"}},
      {"settings.json", "ordner.json", "save_export_dir", {R"({"exportDir":")" + out + R"("})", R"({"exportDir":null})"},
       {out, "null"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path linked = docs / c.linked;
    // A file of the user's whose name is the target's name plus ".tmp", e.g. plan.json.tmp.
    const fs::path users = docs / (c.linked + ".tmp");
    write_file(users, "the user's draft");
    // An absolute link to a target that does not exist yet.
    fs::create_symlink(linked, config_ / c.file);
    // The first save creates the target; the second replaces it.
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      const Call answer = call(c.command, c.args[i]);
      ASSERT_TRUE(answer.ok) << answer.value;
      EXPECT_EQ(fs::read_symlink(config_ / c.file), linked);
      // For the second settings save, the exportDir is null, so the file text contains "null".
      EXPECT_NE(read_file(linked).find(c.stored[i]), std::string::npos) << read_file(linked);
      EXPECT_EQ(read_file(users), "the user's draft");
      // The write's own temporary file is gone too.
      std::set<std::string> names;
      for (const auto& e : fs::directory_iterator(docs)) names.insert(e.path().filename().string());
      // Only the target and the user's file remain, so the save's own temporary file was removed.
      EXPECT_EQ(names, (std::set<std::string>{c.linked, c.linked + ".tmp"}));
      EXPECT_EQ(temporary_files_in(config_), 0u);
    }
    // Cleared so the next case starts with an empty Docs folder.
    fs::remove(linked);
    fs::remove(users);
  }
}

// An entry written by hand without an id: the id the listing shows deletes it, and only it.
TEST_F(UserDataCommandsTest, APresetStoredWithoutIdIsDeletedByTheIdTheListShows) {
  fs::create_directories(config_);
  // Two entries share an empty id, so the listing must give each one an id of its own.
  write_file(config_ / "presets.json", R"({"presets":[
    {"id":"","name":"Hand one","speed":1.1,"preservePitch":true,"kind":"custom"},
    {"id":"","name":"Hand two","speed":1.2,"preservePitch":false,"kind":"custom"},
    {"id":"custom-7","name":"Kept","speed":3,"preservePitch":true,"kind":"custom"}]})");
  auto customs = [&] {
    auto listed = call("list_presets", "{}");
    EXPECT_TRUE(listed.ok) << listed.value;
    std::vector<std::pair<std::string, std::string>> out;  // id, name
    for (const auto& p : nlohmann::json::parse(listed.value))
      if (p["kind"] == "custom") out.emplace_back(p["id"].get<std::string>(), p["name"].get<std::string>());
    return out;
  };
  const auto before = customs();
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(before[1].second, "Hand two");
  // Deletes the second hand-written entry by the id the listing gave it.
  auto deleted = call("delete_preset", R"({"id":")" + before[1].first + R"("})");
  ASSERT_TRUE(deleted.ok) << deleted.value;
  // The other two keep the ids the first listing showed, so listed ids stay the same after a
  // delete.
  EXPECT_EQ(customs(), (std::vector<std::pair<std::string, std::string>>{before[0], before[2]}));
}

// The page's log forwarding needs a host only to exist; it never asks it for anything.
struct NoHost : app::ShellHost {
  // Each call fails with the same text, so a test that reached the host would fail.
  Expected<core::json::Json, std::string> dialog_open(const app::OpenDialogOptions&) override { return unexpected(no()); }
  Expected<core::json::Json, std::string> dialog_save(const app::SaveDialogOptions&) override { return unexpected(no()); }
  Expected<void, std::string> dialog_message(const app::MessageDialogOptions&) override { return unexpected(no()); }
  Expected<void, std::string> open_url(const std::string&) override { return unexpected(no()); }
  Expected<void, std::string> open_path(const std::string&) override { return unexpected(no()); }
  Expected<void, std::string> reveal(const std::string&) override { return unexpected(no()); }
  Expected<void, std::string> restart() override { return unexpected(no()); }
  // Does nothing, so a stray exit request cannot end the test run.
  void exit(int) override {}
  static std::string no() { return "not in this test"; }
};

// Text from the user or the page that holds line breaks, written through the real rotating log
// file: every line of the file is still one whole record, and no forged record appears.
TEST_F(UserDataCommandsTest, ControlCharactersInUserTextNeverForgeALogLine) {
  const fs::path logs = root_ / "logs";
  log::Config to_file;
  // Logs go only to the file, so call() captures nothing here.
  to_file.to_stdout = false;
  to_file.file = platform::RotatingLogFile::open(logs);
  log::configure(to_file);
  // Shaped like a whole record, so if it started a line it would pass for one.
  const std::string forged = "[2020-01-01][00:00:00][ERROR][vola_kesti_lib] x";

  ASSERT_TRUE(call("save_preset", R"({"name":"Lecture\n)" + forged + R"(","speed":1.5,"preservePitch":true})").ok);
  // The id names no preset, so the delete fails, but its log line is still written.
  EXPECT_FALSE(call("delete_preset", R"({"id":"custom-1\r\n)" + forged + R"("})").ok);
  // The escape character and "[2J" ride in a path that fails the .zip check after it is logged.
  EXPECT_FALSE(call("export_support_zip", R"({"outputPath":"out\n)" + forged + R"(\u001b[2J.txt"})").ok);
  // U+2028 and U+0085 are multi-byte in UTF-8, so the control-character check on each line alone
  // would not catch them.
  EXPECT_FALSE(call("inspect_video", R"({"path":"/nowhere/clip\u2028\u0085)" + forged + R"(.mp4"})").ok);
  const app::AppContext context = app::build_app_context({});
  NoHost host;
  // The page's own log message goes through the shell command route; level 4 appears in the file
  // as WARN.
  ASSERT_TRUE(app::invoke_shell_command(context, host, "plugin:log|log",
                                        R"({"level":4,"message":"page says\n)" + forged + R"("})", {}));
  // Flushed before the file is read so every record is on disk.
  log::flush();
  // Restores the default so later output no longer goes to this file.
  log::configure(log::Config{});

  const std::string text = read_file(logs / "vola-kesti.log");
  // A whole record: date, time, level, target, then a message with no C0 control characters and no
  // DEL.
  const std::regex record(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(INFO|WARN|ERROR)\]\[[a-z_:]+\] [^\x00-\x1f\x7f]*)");
  std::istringstream lines(text);
  std::vector<std::string> messages;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, record)) << line;
    // No line may begin with the forged record's date.
    EXPECT_FALSE(line.starts_with("[2020-01-01]")) << line;
    messages.push_back(line.substr(line.find("] ") + 2));
  }
  // The line break appears as the two characters backslash and n, keeping the forged text inside
  // the one record.
  EXPECT_NE(text.find("] save_preset name=Lecture\\n" + forged + " speed=1.5 pitch=true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] saved custom preset id=custom-"), std::string::npos) << text;
  EXPECT_NE(text.find("] delete_preset id=custom-1\\r\\n" + forged + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] export_support_zip output=out\\n" + forged + "\\u{1b}[2J.txt\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\\u{85}" + forged), std::string::npos) << text;
  EXPECT_NE(text.find("[WARN][webview] page says\\n" + forged + "\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace vk
