// The user-data commands through the real devserver, with temporary per-user folders.
#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
}  // namespace vk
