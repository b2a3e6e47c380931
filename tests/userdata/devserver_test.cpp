// The user-data commands through the real devserver, with temporary per-user folders.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "devserver.hpp"
#include "temp_dir.hpp"

namespace vk {
namespace {
namespace fs = std::filesystem;

using test_support::read_file;

TEST(UserDataDevserverTest, PresetsSettingsAndSupportBundle) {
  test_support::TempDir root("userdata-devserver");
  fs::create_directories(root / "data" / "com.volakesti.desktop" / "logs");
  test_support::write_file(root / "data" / "com.volakesti.desktop" / "logs" / "vola-kesti.log", "earlier run\n");
  test_support::Devserver server(VK_DEVSERVER, root);
  ASSERT_EQ(server.failure(), "");
  ASSERT_GT(server.port(), 0);

  auto listed = server.invoke("list_presets", nlohmann::json::object());
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  std::vector<std::string> ids;
  for (const auto& p : listed["value"]) ids.push_back(p["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"builtin-0.75", "builtin-1", "builtin-1.25", "builtin-1.5", "builtin-2"}));

  auto saved = server.invoke("save_preset", {{"name", "Podcast"}, {"speed", 1.75}, {"preservePitch", false}});
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(saved["value"]["name"], "Podcast");
  const std::string id = saved["value"]["id"];
  EXPECT_EQ(read_file(root / "config" / "com.volakesti.desktop" / "presets.json"),
            "{\n  \"presets\": [\n    {\n      \"id\": \"" + id +
                "\",\n      \"name\": \"Podcast\",\n      \"speed\": 1.75,\n      \"preservePitch\": false,\n"
                "      \"kind\": \"custom\"\n    }\n  ]\n}");

  auto missing = server.invoke("save_export_dir", {{"exportDir", (root / "nowhere").string()}});
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"]["message"], "The export folder does not exist.");

  const fs::path zip = root / "out" / "support.zip";
  auto bundle = server.invoke("export_support_zip", {{"outputPath", zip.string()}});
  ASSERT_EQ(bundle["ok"], true) << bundle.dump();
  const fs::path listing = root / "listing.txt";
  ASSERT_EQ(std::system(("unzip -l '" + zip.string() + "' > '" + listing.string() + "'").c_str()), 0);
  const std::string text = read_file(listing);
  const auto readme = text.find("README.txt"), meta = text.find("meta.json"), log = text.find("logs/");
  EXPECT_NE(readme, std::string::npos) << text;
  EXPECT_LT(readme, meta) << text;
  EXPECT_LT(meta, log) << text;
  int logs = 0;
  for (auto at = text.find(" logs/"); at != std::string::npos; at = text.find(" logs/", at + 1)) ++logs;
  EXPECT_NE(text.find(" logs/vola-kesti.log\n"), std::string::npos) << text;
  EXPECT_EQ(bundle["value"]["filesIncluded"].get<int>(), 2 + logs);
}

// Two running copies of the program on one configuration folder, saving presets at the same time:
// every save that one of them answered is in the file afterwards.
TEST(UserDataDevserverTest, TwoRunningCopiesLoseNoAnsweredSave) {
  test_support::TempDir root("userdata-two-copies");
  test_support::Devserver first(VK_DEVSERVER, root, "one");
  test_support::Devserver second(VK_DEVSERVER, root, "two");
  ASSERT_EQ(first.failure(), "");
  ASSERT_EQ(second.failure(), "");

  constexpr int kSavesEach = 150;
  std::array<std::vector<std::pair<std::string, std::string>>, 2> answered;  // id, name
  auto save_all = [&](const test_support::Devserver& server, std::size_t copy) {
    for (int i = 0; i < kSavesEach; ++i) {
      const std::string name = "Kopie " + std::to_string(copy) + " \u8b1b\u7fa9 " + std::to_string(i);
      auto saved = server.invoke("save_preset", nlohmann::json{{"name", name}, {"speed", 1.5}, {"preservePitch", true}});
      if (saved.is_object() && saved["ok"] == true) answered[copy].emplace_back(saved["value"]["id"].get<std::string>(), name);
    }
  };
  std::thread a(save_all, std::cref(first), 0), b(save_all, std::cref(second), 1);
  a.join();
  b.join();
  EXPECT_EQ(answered[0].size() + answered[1].size(), 2u * kSavesEach);

  auto listed = first.invoke("list_presets", nlohmann::json::object());
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  std::set<std::pair<std::string, std::string>> stored;
  for (const auto& p : listed["value"])
    if (p["kind"] == "custom") stored.emplace(p["id"].get<std::string>(), p["name"].get<std::string>());
  std::size_t lost = 0;
  for (const auto& copy : answered)
    for (const auto& preset : copy) lost += stored.count(preset) == 0;
  EXPECT_EQ(lost, 0u) << "of " << answered[0].size() + answered[1].size() << " answered saves";
  EXPECT_EQ(stored.size(), answered[0].size() + answered[1].size());
}

// Saves cut by SIGKILL somewhere between their start and their answer, again and again: after the
// next save, no temporary file of theirs is left, and the user's own file of the fixed name stays.
TEST(UserDataDevserverTest, SavesKilledMidWayLeaveNoTemporaryFileAfterTheNextSave) {
  test_support::TempDir root("userdata-killed-saves");
  const fs::path config = root / "config" / "com.volakesti.desktop";
  fs::create_directories(config);
  test_support::write_file(config / "presets.json.tmp", "the user's own");
  auto temporaries = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(config)) {
      const std::string name = e.path().filename().string();
      n += name.starts_with("presets.") && name.ends_with(".json.tmp") && name != "presets.json.tmp";
    }
    return n;
  };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    test_support::Devserver server(VK_DEVSERVER, root);
    ASSERT_EQ(server.failure(), "");
    const std::string name = "Runde " + std::to_string(round);
    std::thread save([&] {
      server.post("save_preset", nlohmann::json{{"name", name}, {"speed", 1.5}, {"preservePitch", true}}.dump());
    });
    // The save has begun (its first record is out); the kill lands wherever it has got to.
    EXPECT_TRUE(server.wait_output("save_preset name=" + name + " "));
    server.kill_abruptly();
    save.join();
  }
  test_support::Devserver server(VK_DEVSERVER, root);
  ASSERT_EQ(server.failure(), "");
  auto saved = server.invoke("save_preset", nlohmann::json{{"name", "Danach"}, {"speed", 2.0}, {"preservePitch", true}});
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(temporaries(), 0u);
  EXPECT_EQ(read_file(config / "presets.json.tmp"), "the user's own");
}

// Takes the lock file `file` on a descriptor of this process, as another running copy of the
// program holds it; -1 when it cannot.
int hold_lock(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Locks that another running copy keeps (one stopped with Ctrl+Z while it held them) hold up
// neither the start nor the other commands: a change of a data file waits a few seconds, then
// fails with the file's write message and leaves the file as it was.
TEST(UserDataDevserverTest, LocksKeptByAStoppedCopyHoldUpNothing) {
  const std::string presets =
      "{\n  \"presets\": [\n    {\n      \"id\": \"custom-1\",\n      \"name\": \"Vorlesung \u00e9\u8b1b\",\n"
      "      \"speed\": 1.25,\n      \"preservePitch\": true,\n      \"kind\": \"custom\"\n    }\n  ]\n}";
  const std::string settings = "{\n  \"exportDir\": null\n}";
  struct Case {
    const char* name;
    bool rotation_lock_held;
  };
  for (const Case c : {Case{"the data lock", false}, Case{"the data lock and the log's rotation lock", true}}) {
    SCOPED_TRACE(c.name);
    test_support::TempDir root("userdata-held-locks");
    const fs::path config = root / "config" / "com.volakesti.desktop";
    const fs::path logs = root / "data" / "com.volakesti.desktop" / "logs";
    fs::create_directories(config);
    fs::create_directories(logs);
    test_support::write_file(config / "presets.json", presets);
    test_support::write_file(config / "settings.json", settings);
    int data_lock = hold_lock(config / "data.lock");
    ASSERT_GE(data_lock, 0);
    const int rotation_lock = c.rotation_lock_held ? hold_lock(logs / "rotation.lock") : -1;
    if (c.rotation_lock_held) {
      ASSERT_GE(rotation_lock, 0);
    }

    test_support::Devserver server(VK_DEVSERVER, root);
    ASSERT_EQ(server.failure(), "");
    const std::pair<std::string, nlohmann::json> changes[] = {
        {"save_preset", {{"name", "Neu"}, {"speed", 2.0}, {"preservePitch", false}}},
        {"delete_preset", {{"id", "custom-1"}}},
        {"save_export_dir", {{"exportDir", root.path().string()}}},
    };
    for (const auto& [command, args] : changes) {
      SCOPED_TRACE(command);
      auto refused = server.invoke(command, args);
      ASSERT_EQ(refused["ok"], false) << refused.dump();
      EXPECT_EQ(refused["error"]["message"],
                command == "save_export_dir" ? "Could not write settings." : "Could not write presets file.");
      EXPECT_EQ(refused["error"]["technical"],
                (config / "data.lock").string() + " is held by another running copy of VolaKesti (waited 5 s); nothing was changed");
      // The next command is answered.
      auto status = server.invoke("get_app_status", nlohmann::json::object());
      EXPECT_EQ(status["ok"], true) << status.dump();
    }
    EXPECT_EQ(read_file(config / "presets.json"), presets);
    EXPECT_EQ(read_file(config / "settings.json"), settings);
    auto listed = server.invoke("list_presets", nlohmann::json::object());
    EXPECT_EQ(listed["ok"], true) << listed.dump();

    // Let go, the lock serves the next change.
    ::close(data_lock);
    auto saved = server.invoke("save_preset", {{"name", "Neu"}, {"speed", 2.0}, {"preservePitch", false}});
    EXPECT_EQ(saved["ok"], true) << saved.dump();
    if (rotation_lock >= 0) ::close(rotation_lock);
  }
}

// While a change of a data file waits for the lock that a stopped copy keeps, every other command
// is answered: each reading below arrives while the change still has no answer. Let go, the lock
// serves the change.
TEST(UserDataDevserverTest, AChangeWaitingForTheLockHoldsUpNoOtherCommand) {
  test_support::TempDir root("userdata-waiting-change");
  const fs::path config = root / "config" / "com.volakesti.desktop";
  fs::create_directories(config);
  test_support::write_file(config / "presets.json",
                           R"({"presets":[{"id":"custom-1","name":"Alt","speed":1.5,"preservePitch":true,"kind":"custom"}]})");
  test_support::Devserver server(VK_DEVSERVER, root);
  ASSERT_EQ(server.failure(), "");
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string logged;  // the change's first record, written before it asks for the lock
  };
  const Case cases[] = {
      {"save_preset", {{"name", "Wartend"}, {"speed", 2.0}, {"preservePitch", false}}, "save_preset name=Wartend "},
      {"delete_preset", {{"id", "custom-1"}}, "delete_preset id=custom-1"},
      {"save_export_dir", {{"exportDir", root.path().string()}}, "save_export_dir=Some("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    int lock = hold_lock(config / "data.lock");
    ASSERT_GE(lock, 0);
    std::atomic<bool> answered{false};
    nlohmann::json change;
    std::thread waiting([&] {
      change = server.invoke(c.command, c.args);
      answered = true;
    });
    EXPECT_TRUE(server.wait_output(c.logged));
    for (const char* other : {"get_app_status", "list_presets", "get_settings"}) {
      auto answer = server.invoke(other, nlohmann::json::object());
      EXPECT_EQ(answer["ok"], true) << other << ": " << answer.dump();
      EXPECT_FALSE(answered) << other << " was answered only after the change";
    }
    ::close(lock);
    waiting.join();
    EXPECT_EQ(change["ok"], true) << change.dump();
  }
  auto listed = server.invoke("list_presets", nlohmann::json::object());
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(listed["value"].back()["name"], "Wartend");
  EXPECT_EQ(listed["value"].size(), 6u);
}

// A field of /proc/<pid>/status in KiB ("VmHWM"), or -1.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Data files of tiny values just under the size limit: every reading refuses them as invalid,
// quickly and at a small cost, not the gigabyte that a tree node for each value would take.
TEST(UserDataDevserverTest, DataFilesOfTinyValuesAreRefusedAtASmallCost) {
  test_support::TempDir root("userdata-tiny-values");
  const fs::path config = root / "config" / "com.volakesti.desktop";
  fs::create_directories(config);
  test_support::Devserver server(VK_DEVSERVER, root);
  ASSERT_EQ(server.failure(), "");
  // head, then as many `item`s as fit with commas between, then tail: at most 16 MiB in all.
  auto filled = [](const std::string& head, const std::string& item, const std::string& tail) {
    const std::size_t n = ((std::size_t{16} << 20) - head.size() - tail.size() + 1) / (item.size() + 1);
    std::string text = head;
    text.reserve(std::size_t{16} << 20);
    for (std::size_t i = 0; i < n; ++i) (i ? text.append(",") : text).append(item);
    return text + tail;
  };
  struct Case {
    std::string file, command;
    nlohmann::json args;
    std::string text, message;
  };
  const std::string presets_invalid = "Saved presets file is invalid. Fix or delete presets.json.";
  const Case cases[] = {
      {"presets.json", "list_presets", nlohmann::json::object(), filled(R"({"presets":[)", "0", "]}"), presets_invalid},
      {"presets.json", "list_presets", nlohmann::json::object(), filled(R"({"presets":[)", "[]", "]}"), presets_invalid},
      {"presets.json", "save_preset", {{"name", "Neu"}, {"speed", 2.0}, {"preservePitch", true}},
       filled(R"({"presets":[)", "0", "]}"), presets_invalid},
      {"settings.json", "get_settings", nlohmann::json::object(), filled(R"({"exportDir":null,"x":[)", "0", "]}"),
       "Settings file is invalid. Fix or delete settings.json."},
  };
  const long peak_before = status_kib(server.pid(), "VmHWM");
  ASSERT_GT(peak_before, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.text.substr(0, 24));
    ASSERT_LE(c.text.size(), std::size_t{16} << 20);
    test_support::write_file(config / c.file, c.text);
    auto refused = server.invoke(c.command, c.args);
    ASSERT_EQ(refused["ok"], false) << refused.dump().substr(0, 300);
    EXPECT_EQ(refused["error"]["message"], c.message);
    EXPECT_TRUE(refused["error"]["technical"].get<std::string>().starts_with("more than 100000 values"))
        << refused["error"]["technical"];
    EXPECT_EQ(read_file(config / c.file).size(), c.text.size());
    fs::remove(config / c.file);
  }
  // Reading a file costs a few times its 16 MiB. Built with AddressSanitizer, the server also
  // keeps freed memory in quarantine (256 MiB at most) before reusing it.
#ifdef __SANITIZE_ADDRESS__
  constexpr long kQuarantineKiB = 256 * 1024;
#else
  constexpr long kQuarantineKiB = 0;
#endif
  EXPECT_LT(status_kib(server.pid(), "VmHWM") - peak_before, 200 * 1024 + kQuarantineKiB) << "KiB of peak memory grew";
}

}  // namespace
}  // namespace vk
