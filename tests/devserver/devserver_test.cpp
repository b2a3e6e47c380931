// Starts the real devserver with its own XDG folders and talks to it over loopback HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "byte_ranges.hpp"
#include "core/json.hpp"
#include "devserver.hpp"
#include "temp_dir.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::regex kLine(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(ERROR|WARN|INFO)\]\[vola_kesti_lib(::[a-z_]+)*\] .*)");

using vk::test_support::read_file;

// One devserver for the whole suite, with temporary data and configuration folders.
class DevserverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = std::make_unique<vk::test_support::TempDir>("devserver");
    server_ = std::make_unique<vk::test_support::Devserver>(VK_DEVSERVER_EXE, *home_, "sesame");
  }
  static void TearDownTestSuite() {
    server_.reset();
    home_.reset();
  }
  void SetUp() override { ASSERT_EQ(server_->failure(), ""); }
  static std::unique_ptr<vk::test_support::TempDir> home_;
  static std::unique_ptr<vk::test_support::Devserver> server_;
};
std::unique_ptr<vk::test_support::TempDir> DevserverTest::home_;
std::unique_ptr<vk::test_support::Devserver> DevserverTest::server_;

TEST_F(DevserverTest, AnnouncesItselfOnLoopbackWithItsToken) {
  EXPECT_EQ(server_->first_line(), "devserver listening on http://127.0.0.1:" + std::to_string(server_->port()) +
                                       " token=sesame\n");
  EXPECT_EQ(server_->output().rfind("devserver listening on", 0), 0u);
}

TEST_F(DevserverTest, AppStatusExactlyAndNamesAreCaseSensitive) {
  EXPECT_EQ(server_->post("get_app_status", "{}"),
            std::make_pair(200, std::string(R"({"ok":true,"value":{"name":"VolaKesti","version":"1.0.0","backendOk":true}})")));
  // Injected arguments are never read from the page's object.
  EXPECT_EQ(server_->post("get_app_status", R"({"app":1,"manager":"x","pending":null})").second,
            R"({"ok":true,"value":{"name":"VolaKesti","version":"1.0.0","backendOk":true}})");
  auto [status, body] = server_->post("Get_app_status", "{}");
  EXPECT_EQ(status, 200);
  auto j = nlohmann::json::parse(body);
  EXPECT_EQ(j["ok"], false);
  ASSERT_TRUE(j["error"].is_string()) << body;
  EXPECT_NE(j["error"].get<std::string>().find("Get_app_status"), std::string::npos) << body;
  EXPECT_NE(j["error"].get<std::string>().find("not found"), std::string::npos) << body;
}

TEST_F(DevserverTest, LogFolderIsUnderTheDataHomeAndHoldsFormattedLines) {
  const fs::path expected = server_->home() / "data" / "com.volakesti.desktop" / "logs";
  EXPECT_EQ(server_->post("get_log_dir", "{}").second, vk::core::json::compact({{"ok", true}, {"value", expected.string()}}));
  EXPECT_TRUE(fs::is_directory(expected));
  ASSERT_EQ(server_->post("cancel_processing", "{}").first, 200);

  const std::string text = read_file(expected / "vola-kesti.log");
  std::istringstream in(text);
  int lines = 0;
  bool cancel_seen = false;
  for (std::string l; std::getline(in, l); ++lines) {
    EXPECT_TRUE(std::regex_match(l, kLine)) << l;
    cancel_seen |= l.find("[INFO][vola_kesti_lib::commands::process] cancel_processing requested") != std::string::npos;
  }
  EXPECT_GE(lines, 1);
  EXPECT_TRUE(cancel_seen) << text;
  EXPECT_EQ(text.back(), '\n');
  // Standard output carries the same lines after the announcement.
  EXPECT_TRUE(server_->wait_output("[INFO][vola_kesti_lib::commands::process] cancel_processing requested"));
}

TEST_F(DevserverTest, RequestsWithoutTheTokenAreForbidden) {
  for (const std::string token : {"", "sesamE", "sesame2", "x"}) {
    SCOPED_TRACE(token);
    EXPECT_EQ(server_->post("get_app_status", "{}", token).first, 403);
    auto c = server_->client();
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("X-VK-Token", token);
    auto r = c.Get("/events", headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
  }
}

// A browser's navigation and a <video src> cannot send the header. The address the listening line
// names leads to the page under a path that carries the token, where the page's relative links
// find its files; a local file takes the token from its address. Nothing is kept in the browser (a
// cookie would reach every other server on 127.0.0.1), and everything else still needs the header.
TEST_F(DevserverTest, PageAndLocalFilesTakeTheTokenFromTheAddress) {
  const fs::path clip = server_->home() / "Clip été 1 (final).mp4";
  vk::test_support::write_file(clip, "not really a video, but its bytes");
  std::string asset = "/asset/";
  for (unsigned char ch : clip.string()) asset += std::isalnum(ch) ? std::string(1, static_cast<char>(ch)) : fmt::format("%{:02X}", ch);
  const std::string cookie = "vk_token_" + std::to_string(server_->port());
  auto c = server_->client(5);

  auto moved = c.Get("/?token=sesame");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->get_header_value("Location"), "/t/sesame/?token=sesame");
  auto page = c.Get("/t/sesame/?token=sesame");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  std::smatch script;
  ASSERT_TRUE(std::regex_search(page->body, script, std::regex(R"re(src="\./(assets/[^"]+\.js)")re"))) << page->body;
  const std::string js = script[1].str();

  struct Case {
    std::string method, path, cookie;
    int status;
  };
  const Case cases[] = {
      {"GET", "/", "", 403},
      {"GET", "/?token=sesamE", "", 403},
      {"GET", "/?token=", "", 403},
      {"GET", "/some/page?token=sesame", "", 302},
      {"GET", "/t/sesame/" + js, "", 200},
      {"GET", "/t/sesame/some/page", "", 200},
      {"GET", "/t/sesamE/" + js, "", 403},
      {"GET", "/t/sesame2/" + js, "", 403},
      {"GET", "/t//" + js, "", 403},
      {"GET", "/t/sesame", "", 403},
      {"GET", "/" + js, "", 403},
      {"GET", "/" + js, cookie + "=sesame", 403},
      {"GET", asset + "?token=sesame", "", 200},
      {"GET", asset, "", 403},
      {"GET", asset + "?token=x", "", 403},
      {"GET", "/t/sesame/events", "", 200},  // only a page file of that name: the start page
      {"GET", "/events?token=sesame", "", 403},
      {"GET", "/events", cookie + "=sesame", 403},
      {"GET", "/dev/calls?token=sesame", "", 403},
      {"POST", "/invoke/get_app_status?token=sesame", "", 403},
      {"POST", "/t/sesame/invoke/get_app_status", "", 403},
      {"POST", "/invoke/get_app_status", cookie + "=sesame", 403},
      {"POST", "/dev/emit?token=sesame", "", 403},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.method + " " + k.path + " cookie " + k.cookie);
    httplib::Headers headers;
    if (!k.cookie.empty()) headers.emplace("Cookie", k.cookie);
    int status = 0;
    bool cookie_set = false;
    if (k.method == "GET") {
      // A stream that was let through would never end: stop once the status is known.
      c.Get(k.path.c_str(), headers,
            [&](const httplib::Response& res) {
              status = res.status;
              cookie_set = res.has_header("Set-Cookie");
              return false;
            },
            [](const char*, size_t) { return true; });
    } else if (auto r = c.Post(k.path.c_str(), headers, "{}", "application/json")) {
      status = r->status;
      cookie_set = r->has_header("Set-Cookie");
    }
    EXPECT_EQ(status, k.status);
    EXPECT_FALSE(cookie_set);
  }
  EXPECT_FALSE(moved->has_header("Set-Cookie"));
  EXPECT_FALSE(page->has_header("Set-Cookie"));
  auto file = c.Get((asset + "?token=sesame").c_str());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, "not really a video, but its bytes");
}

TEST_F(DevserverTest, LocalFilesAnswerEachRangeWithExactlyItsBytes) {
  const fs::path dir = server_->home() / "ranges";
  fs::create_directories(dir);
  const vk::test_support::RangeFiles files = vk::test_support::make_range_files(dir);
  const std::string host = "127.0.0.1:" + std::to_string(server_->port());
  vk::test_support::expect_range_answers(files, [&](const fs::path& f, const std::vector<std::string>& headers) {
    std::string target = "/asset/";
    for (unsigned char ch : f.string())
      target += std::isalnum(ch) ? std::string(1, static_cast<char>(ch)) : fmt::format("%{:02X}", ch);
    return vk::test_support::raw_get(server_->port(), target + "?token=sesame", host, headers);
  });
}

// The page files of --ui DIR are found whether DIR is written with a trailing "/" or not, or
// through a link, and nothing whose real path lies outside DIR is: neither ".." nor a link inside
// DIR leads out of it, while a link that stays inside still works.
TEST(DevserverPageFolder, ServesOnlyFilesInsideTheFolder) {
  vk::test_support::TempDir home("devserver-ui");
  const fs::path ui = home / "my ui été";
  fs::create_directories(ui / "assets");
  vk::test_support::write_file(ui / "index.html", "<p>start page</p>");
  vk::test_support::write_file(ui / "assets" / "app 1.js", "run();");
  vk::test_support::write_file(home / "secret.txt", "outside");
  fs::create_directory_symlink(home, ui / "up");
  fs::create_directory_symlink("/etc", ui / "etc");
  fs::create_symlink(home / "secret.txt", ui / "secret.txt");
  fs::create_symlink("assets/app 1.js", ui / "same.js");
  fs::create_directory_symlink(ui, home / "ui link");
  for (const std::string& dir : {ui.string(), ui.string() + "/", ui.string() + "//", (home / "ui link").string()}) {
    SCOPED_TRACE(dir);
    vk::test_support::Devserver server(VK_DEVSERVER_EXE, home, "t", {"--ui", dir});
    ASSERT_EQ(server.failure(), "");
    auto c = server.client(5);
    const httplib::Headers token = {{"X-VK-Token", "t"}};
    struct Case {
      std::string path;
      int status;
      std::string body;
    };
    const Case cases[] = {
        {"/", 200, "<p>start page</p>"},
        {"/index.html", 200, "<p>start page</p>"},
        {"/assets/app%201.js", 200, "run();"},
        {"/same.js", 200, "run();"},
        {"/some/page", 200, "<p>start page</p>"},
        {"/../secret.txt", 200, "<p>start page</p>"},
        {"/secret.txt", 200, "<p>start page</p>"},
        {"/up/secret.txt", 200, "<p>start page</p>"},
        {"/etc/passwd", 200, "<p>start page</p>"},
        {"/t/t/assets/app%201.js", 200, "run();"},
        {"/t/t/etc/passwd", 200, "<p>start page</p>"},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.path);
      auto r = c.Get(k.path.c_str(), token);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, k.status);
      EXPECT_EQ(r->body, k.body);
    }
  }
}

TEST_F(DevserverTest, BodiesThatAreNotObjectsAreBadRequests) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "{\"a\":";
  deep += "1" + std::string(200, '}');
  const std::vector<std::string> bodies = {"", "[]", "null", "1", "\"{}\"", "{", "{} x", "{\"a\":1,}", "{\"a\":1,\"a\"}", deep};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_EQ(server_->post("get_app_status", body).first, 400);
  }
}

// A wrong argument type is a plain-text rejection that names the key and the command.
TEST_F(DevserverTest, ArgumentErrorsNameKeyAndCommand) {
  struct Case {
    std::string command, body, rejection;
  };
  const Case cases[] = {
      {"get_hardware_profile", R"({"pathHint":5})",
       "invalid args `pathHint` for command `get_hardware_profile`: invalid type: integer `5`, expected a string"},
      {"get_hardware_profile", R"({"pathHint":[]})",
       "invalid args `pathHint` for command `get_hardware_profile`: invalid type: sequence, expected a string"},
      {"get_hardware_profile", R"({"pathHint":true})",
       "invalid args `pathHint` for command `get_hardware_profile`: invalid type: boolean `true`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto [status, body] = server_->post(c.command, c.body);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, vk::core::json::compact({{"ok", false}, {"error", c.rejection}}));
  }
}

// Random and mutated bodies against the commands without side effects: every answer is a 200
// envelope or a 400, and the server keeps answering.
TEST_F(DevserverTest, NothingCrashesOnAnyBody) {
  const std::vector<std::string> seeds = {R"({"pathHint":"/tmp"})", R"({"pathHint":null,"x":[1,2,{"y":"\u00e9"}]})",
                                          R"({"a":1e999})", R"({"a":-0,"b":18446744073709551616})", "{\"\\ud800\":1}",
                                          "{\"a\":\"\xff\"}", R"({"pathHint":"\u0000"})"};
  const std::vector<std::string> commands = {"get_app_status", "get_hardware_profile", "get_log_dir", "Get_app_status",
                                             "no_such_command"};
  std::mt19937 rng(12345);
  for (int i = 0; i < 150; ++i) {
    std::string body = seeds[rng() % seeds.size()];
    for (int m = static_cast<int>(rng() % 4); m > 0 && !body.empty(); --m) {
      const std::size_t at = rng() % body.size();
      switch (rng() % 3) {
        case 0: body[at] = static_cast<char>(rng() % 256); break;
        case 1: body.erase(at, 1); break;
        default: body.insert(at, 1, "{}[]\",:\\0e-"[rng() % 12]); break;
      }
    }
    const std::string& command = commands[rng() % commands.size()];
    auto [status, answer] = server_->post(command, body);
    ASSERT_TRUE(status == 200 || status == 400) << command << " " << body << " -> " << status;
    if (status == 200) {
      ASSERT_TRUE(answer.starts_with("{\"ok\":")) << answer;
    }
  }
  EXPECT_EQ(server_->post("get_app_status", "{}").first, 200);
}

// The window runs synchronous commands one at a time on its main thread, as the stores' threading
// rule asks (presets/store.hpp); the devserver must too, whatever number of requests arrive at once.
TEST_F(DevserverTest, SynchronousCommandsRunOneAtATime) {
  constexpr int kCalls = 12;
  std::vector<std::pair<int, std::string>> answers(kCalls);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCalls; ++i)
      callers.emplace_back([&answers, i] {
        answers[i] = server_->post("save_preset", vk::core::json::compact({{"name", "Parallel " + std::to_string(i)},
                                                                              {"speed", 1.1},
                                                                              {"preservePitch", true}}));
      });
  }
  for (const auto& [status, body] : answers) {
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(body.starts_with(R"({"ok":true,)")) << body;
  }
  auto [status, listed] = server_->post("list_presets", "{}");
  ASSERT_EQ(status, 200);
  for (int i = 0; i < kCalls; ++i)
    EXPECT_NE(listed.find("\"Parallel " + std::to_string(i) + "\""), std::string::npos) << i << " lost: " << listed;
}

// Each open event stream holds a connection for as long as the page lives; several pages (or
// reloads) with their streams open must not starve the command calls.
TEST_F(DevserverTest, OpenEventStreamsDoNotStarveCommands) {
  constexpr int kStreams = 12;
  std::atomic<bool> done{false};
  std::atomic<int> attached{0};
  std::vector<std::jthread> listeners;
  for (int i = 0; i < kStreams; ++i)
    listeners.emplace_back([&] {
      auto c = server_->client();
      bool counted = false;
      c.Get("/events", httplib::Headers{{"X-VK-Token", "sesame"}}, [&](const char*, size_t) {
        if (!counted) ++attached;
        counted = true;
        return !done;
      });
    });
  // Ask only once every stream holds its connection; the limit is far beyond any loaded machine.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (attached < kStreams && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  const int streams = attached;
  auto c = server_->client();
  auto r = c.Post("/invoke/get_app_status", httplib::Headers{{"X-VK-Token", "sesame"}}, "{}", "application/json");
  done = true;
  ASSERT_EQ(streams, kStreams);
  ASSERT_TRUE(r) << "no answer while " << attached << " streams were open";
  EXPECT_EQ(r->status, 200);
}

// The event stream carries every emitted event, log records included.
TEST_F(DevserverTest, EventStreamCarriesLogRecords) {
  std::mutex mu;
  std::string stream;
  bool done = false;
  std::thread listener([&] {
    auto c = server_->client();
    c.Get("/events", httplib::Headers{{"X-VK-Token", "sesame"}}, [&](const char* data, size_t n) {
      std::lock_guard lock(mu);
      stream.append(data, n);
      return !done && stream.find("cancel_processing requested") == std::string::npos;
    });
  });
  // The listener may not be attached yet: ask again until a record arrives.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(server_->post("cancel_processing", "{}").first, 200);
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(mu);
    if (stream.find("cancel_processing requested") != std::string::npos) break;
  }
  {
    std::lock_guard lock(mu);
    done = true;
  }
  listener.join();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(stream, m, std::regex("event: log://log\ndata: (.*cancel_processing requested.*)\n\n")))
      << stream;
  const auto payload = vk::core::json::Json::parse(m[1].str());
  ASSERT_EQ(payload.size(), 2u);
  EXPECT_EQ(payload.begin().key(), "message");
  EXPECT_TRUE(std::regex_match(payload["message"].get<std::string>(), kLine)) << payload;
  EXPECT_EQ(payload["level"], 3);
}

}  // namespace
