// The user-data commands through the real devserver, with temporary per-user folders.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs the devserver binary with the given environment until the test ends.
class Devserver {
 public:
  Devserver(const fs::path& config_home, const fs::path& data_home) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
      ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
      ::execl(VK_DEVSERVER, VK_DEVSERVER, "--port", "0", "--token", "t0k", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    stdout_ = ::fdopen(out[0], "r");
    char line[512];
    if (std::fgets(line, sizeof line, stdout_)) {
      int p = 0;
      if (std::sscanf(line, "devserver listening on http://127.0.0.1:%d", &p) == 1) port_ = p;
    }
  }
  ~Devserver() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_) std::fclose(stdout_);
  }
  int port() const { return port_; }

  nlohmann::json invoke(const std::string& command, const nlohmann::json& args) {
    httplib::Client client("127.0.0.1", port_);
    auto res = client.Post("/invoke/" + command, {{"X-VK-Token", "t0k"}}, args.dump(), "application/json");
    EXPECT_TRUE(res) << command;
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200) << res->body;
    return nlohmann::json::parse(res->body);
  }

 private:
  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
  int port_ = 0;
};

TEST(UserDataDevserverTest, PresetsSettingsAndSupportBundle) {
  const fs::path root = fs::temp_directory_path() / ("vk-userdata-devserver-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "data" / "com.volakesti.desktop" / "logs");
  std::ofstream(root / "data" / "com.volakesti.desktop" / "logs" / "vola-kesti.log") << "earlier run\n";
  Devserver server(root / "config", root / "data");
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
  EXPECT_EQ(slurp(root / "config" / "com.volakesti.desktop" / "presets.json"),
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
  const std::string text = slurp(listing);
  const auto readme = text.find("README.txt"), meta = text.find("meta.json"), log = text.find("logs/");
  EXPECT_NE(readme, std::string::npos) << text;
  EXPECT_LT(readme, meta) << text;
  EXPECT_LT(meta, log) << text;
  int logs = 0;
  for (auto at = text.find(" logs/"); at != std::string::npos; at = text.find(" logs/", at + 1)) ++logs;
  EXPECT_NE(text.find(" logs/vola-kesti.log\n"), std::string::npos) << text;
  EXPECT_EQ(bundle["value"]["filesIncluded"].get<int>(), 2 + logs);
  fs::remove_all(root);
}

}  // namespace
