// The devserver's update options: pointed at a loopback update host with its own key and a
// stand-in install target, the bridge offers the release and streams the installation.
#include <chrono>

#include "devserver.hpp"
#include "server.hpp"
#include "update_host.hpp"

namespace vk::updater {
namespace {
namespace fs = std::filesystem;
using namespace vk::updater::fixtures;

TEST(DevserverUpdates, ChecksAndInstallsFromTheGivenHostIntoTheGivenTarget) {
  test_support::TempDir dir("devupdate");
  fs::create_directories(dir / "app");
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  KeyPair key = make_key_pair(dir, "signer");
  fs::path target = dir / "app" / "vola-kesti";
  write_file(target, "#!/bin/sh\necho old\n");
  const std::string release = "#!/bin/sh\necho new\n#" + std::string(40'000, 'y') + "\n";
  write_file(dir / "release.bin", release);
  UpdateHost host;
  host.put("r", release);
  host.set_manifest(fmt::format(R"({{"version":"1.0.1","pub_date":"2025-01-02T13:45:10Z",
      "platforms":{{"linux-x86_64":{{"url":"{}/files/r","signature":"{}"}}}}}})",
                                host.base(), key.sign(dir / "release.bin", false)));

  std::vector<std::string> words = {"vola-kesti-devserver", "--token", "t", "--update-base", host.base(),
                                    "--update-pubkey", key.pubkey_b64(), "--install-target", target.string()};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  auto parsed = devserver::parse_options(static_cast<int>(argv.size()), argv.data());
  ASSERT_EQ(parsed.error, "");
  auto server = std::make_unique<devserver::Server>(parsed.options);
  int port = server->bind();
  ASSERT_GT(port, 0);
  std::thread serving([&] { server->serve(); });

  const httplib::Headers token = {{"X-VK-Token", "t"}};
  std::mutex mu;
  std::string stream;
  auto seen = [&](std::string_view text) {
    std::lock_guard lock(mu);
    return stream.find(text) != std::string::npos;
  };
  // Far beyond any loaded machine: the limit only turns a hang into a failure.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  std::thread listening([&] {
    httplib::Client sse("127.0.0.1", port);
    sse.Get("/events", token, [&](const char* data, std::size_t len) {
      std::lock_guard lock(mu);
      stream.append(data, len);
      return stream.find("event: update-download-finished") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline;
    });
  });
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(120, 0);  // the default of a few seconds is short for a loaded machine
  // Events sent before the listener is registered are not replayed: wait until one arrives.
  while (!seen("event: ready") && std::chrono::steady_clock::now() < deadline) {
    cli.Post("/dev/emit", token, R"({"event":"ready","payload":null})", "application/json");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  auto checked = cli.Post("/invoke/check_app_update", token, "{}", "application/json");
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->body,
            R"({"ok":true,"value":{"version":"1.0.1","currentVersion":"1.0.0","notes":null,"date":"2025-01-02 13:45:10.0 +00:00:00"}})");
  auto installed = cli.Post("/invoke/install_app_update", token, "{}", "application/json");
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->body, R"({"ok":true,"value":null})");
  listening.join();

  std::string events = stream;
  std::size_t progress = events.find(fmt::format("event: update-download-progress\ndata: {{\"downloaded\":"));
  std::size_t finished = events.find("event: update-download-finished\ndata: null");
  EXPECT_NE(progress, std::string::npos) << events;
  EXPECT_NE(finished, std::string::npos) << events;
  EXPECT_LT(progress, finished);
  EXPECT_NE(events.find(fmt::format("\"downloaded\":{},\"contentLength\":{}}}", release.size(), release.size())),
            std::string::npos);
  EXPECT_EQ(read_file(target), release);

  server->stop();
  serving.join();
  server.reset();
}

// The running program's path names its unlinked old file once an installation has put a new
// file in its place; a second installation before the restart must still replace the program's
// own file. A copy of the devserver, started from a temporary folder, installs over itself twice.
TEST(DevserverUpdates, SecondInstallationBeforeARestartReplacesTheProgramFile) {
  test_support::TempDir dir("selfupdate");
  fs::create_directories(dir / "app");
  KeyPair key = make_key_pair(dir, "signer");
  const fs::path program = dir / "app" / "vola kesti devserver";
  fs::copy_file(VK_DEVSERVER_EXE, program);
  UpdateHost host;
  test_support::Devserver server(program, dir, "t", {"--update-base", host.base(), "--update-pubkey", key.pubkey_b64()});
  ASSERT_EQ(server.failure(), "");

  for (const std::string version : {"1.0.1", "1.0.2"}) {
    SCOPED_TRACE(version);
    const std::string release = "#!/bin/sh\necho " + version + "\n";
    const fs::path staged = dir / ("release " + version);
    write_file(staged, release);
    host.put(version, release);
    host.set_manifest(fmt::format(R"({{"version":"{}","url":"{}/files/{}","signature":"{}"}})", version, host.base(),
                                  version, key.sign(staged, false, version)));
    auto checked = server.post("check_app_update", "{}");
    EXPECT_TRUE(checked.second.starts_with(fmt::format(R"({{"ok":true,"value":{{"version":"{}")", version))) << checked.second;
    EXPECT_EQ(server.post("install_app_update", "{}").second, R"({"ok":true,"value":null})");
    EXPECT_EQ(read_file(program), release);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "app")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"vola kesti devserver"});
  }
}

}  // namespace
}  // namespace vk::updater
