// The user-data commands through the real devserver, with temporary per-user folders.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace vk
