// The devserver as any local program meets it, token or not: what it reads, how many connections
// it holds, and whose port it listens on. Real devserver processes over loopback, and raw sockets
// for the requests that no client library would send.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/json.hpp"
#include "devserver.hpp"
#include "platform/process.hpp"
#include "platform/process_testing.hpp"
#include "temp_dir.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far beyond any loaded machine: these only turn a hang into a failure.
constexpr auto kPatience = 2min;

// A raw loopback connection.
class Connection {
 public:
  explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }

  // Sends all of `bytes`; false once the peer takes no more.
  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // What arrives until the server closes the connection; `closed` tells whether it did.
  std::string read_until_closed(bool& closed) {
    std::string text;
    closed = false;
    const auto until = Clock::now() + kPatience;
    while (Clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        closed = true;
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmSize"), or -1.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

class DevserverLimits : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server_.failure(), ""); }
  vk::test_support::TempDir home_{"devserver-limits"};
  vk::test_support::Devserver server_{VK_DEVSERVER_EXE, home_, "sesame"};
};

// A body that will not be read is refused from its head: without the token (whatever its size),
// beyond the size that any command takes, or of no stated length. The connection then ends, so the
// rest is never read, neither as the body nor as a next request; the server's memory stays flat.
TEST_F(DevserverLimits, RefusesABodyFromItsHeadAndEndsTheConnection) {
  struct Case {
    std::string token, length_header;
    std::string status;
  };
  const Case cases[] = {
      {"sesamE", "Content-Length: 3221225472", "HTTP/1.1 403 "},
      {"", "Content-Length: 3221225472", "HTTP/1.1 403 "},
      {"sesamE", "Content-Length: 1000", "HTTP/1.1 403 "},
      {"sesame", "Content-Length: 3221225472", "HTTP/1.1 413 "},
      {"sesame", "Content-Length: 8388609", "HTTP/1.1 413 "},
      {"sesame", "Content-Length: 99999999999999999999999", "HTTP/1.1 400 "},
      {"sesame", "Transfer-Encoding: chunked", "HTTP/1.1 411 "},
  };
  // What a sender offers after the head: far more than the kernel's buffers can hold, so that
  // all of it goes through only if the server reads it.
  constexpr std::size_t kOffered = std::size_t{256} << 20;
  const long peak_before = status_kib(server_.pid(), "VmHWM");
  ASSERT_GT(peak_before, 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.token + " " + k.length_header);
    Connection c(server_.port());
    ASSERT_TRUE(c.connected());
    std::string head = "POST /invoke/get_app_status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!k.token.empty()) head += "X-VK-Token: " + k.token + "\r\n";
    head += k.length_header + "\r\n\r\n";
    ASSERT_TRUE(c.send_all(head));
    std::atomic<std::size_t> sent{0};
    std::thread sender([&] {
      // No line break anywhere: read as a request line, it would grow for as long as it came.
      const std::string chunk(std::size_t{1} << 20, '{');
      while (sent < kOffered && c.send_all(chunk)) sent += chunk.size();
    });
    bool closed = false;
    const std::string answer = c.read_until_closed(closed);
    sender.join();
    EXPECT_TRUE(answer.starts_with(k.status)) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(closed);
    EXPECT_LT(sent, kOffered) << "the server read all that was sent";
  }
  EXPECT_LT(status_kib(server_.pid(), "VmHWM") - peak_before, 64 * 1024) << "KiB of peak memory grew";
  EXPECT_EQ(server_.post("get_app_status", "{}").first, 200);
}

// The largest body that a command takes is a batch with one job per queued video: a thousand
// videos whose paths and export folder are each near the longest that Linux allows are read whole
// and answered by the command (here it refuses the last job's speed before anything starts).
TEST_F(DevserverLimits, ReadsTheLargestBatchWhole) {
  std::string folder = "/home/tester";
  while (folder.size() < 3'600) folder += "/Vidéos de l'été 夏の動画 Ünïcödé ordner " + std::to_string(folder.size());
  vk::core::json::Json jobs = vk::core::json::Json::array();
  for (int i = 1; i <= 1'000; ++i) {
    jobs.push_back({{"inputPath", folder + "/clip " + std::to_string(i) + " — 東京.mp4"},
                    {"speed", i == 1'000 ? 4.5 : 1.23456},
                    {"preservePitch", true},
                    {"outputDir", folder + "/exports"},
                    {"jobIndex", i},
                    {"jobTotal", 1'000}});
  }
  const std::string body = vk::core::json::compact({{"request", {{"jobs", jobs}}}});
  ASSERT_GT(body.size(), std::size_t{7'000'000});
  auto [status, answer] = server_.post("process_batch", body);
  ASSERT_EQ(status, 200) << answer;
  const auto reply = vk::core::json::Json::parse(answer);
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"]["message"], "Speed must be between 0.25x and 4x.") << answer;
}

// A body within the size limit costs the server a bounded amount of memory whatever it holds:
// bodies of nothing but tiny values (each a tree node when read) are refused once they hold more
// values than any command takes, at every route that reads JSON, several at once.
TEST_F(DevserverLimits, ABodyOfTinyValuesCostsBoundedMemory) {
  // As much of `item` as fits between `head` and `tail` in a body just within the size limit.
  auto filled = [](const std::string& head, const std::string& item, const std::string& tail) {
    constexpr std::size_t kMostBytes = (std::size_t{8} << 20) - 3;
    std::string body = head + item;
    while (body.size() + 1 + item.size() + tail.size() <= kMostBytes) body += "," + item;
    return body + tail;
  };
  struct Case {
    std::string path, body, refusal;
  };
  const Case cases[] = {
      {"/invoke/get_app_status", filled(R"({"x":[)", "0", "]}"), "the body must be a JSON object: more than 100000 values"},
      {"/invoke/get_app_status", filled(R"({"x":[)", "{}", "]}"), "the body must be a JSON object: more than 100000 values"},
      {"/invoke/get_app_status", filled("{", R"("":0)", "}"), "the body must be a JSON object: more than 100000 values"},
      {"/dev/emit", filled(R"({"event":"x","payload":[)", "[]", "]}"), "the body must be {\"event\": name, \"payload\": value}"},
      {"/dev/dialog", filled("[", "0", "]"), "the body must be JSON: a path, a list of paths or null"},
  };
  const long peak_before = status_kib(server_.pid(), "VmHWM");
  ASSERT_GT(peak_before, 0);
  // Each answer's status and body, or the client's error as the body with status 0.
  std::vector<std::pair<int, std::string>> answers(std::size(cases));
  {
    // All at once, as a page and a test or two might send them.
    std::vector<std::jthread> senders;
    for (std::size_t i = 0; i < std::size(cases); ++i)
      senders.emplace_back([&, i] {
        auto r = server_.client(120).Post(cases[i].path, {{"X-VK-Token", "sesame"}}, cases[i].body, "application/json");
        answers[i] = r ? std::make_pair(r->status, r->body) : std::make_pair(0, httplib::to_string(r.error()));
      });
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].path + " " + cases[i].body.substr(0, 40));
    ASSERT_LE(cases[i].body.size(), std::size_t{8} << 20);
    EXPECT_EQ(answers[i].first, 400) << answers[i].second.substr(0, 200);
    EXPECT_TRUE(answers[i].second.starts_with(cases[i].refusal)) << answers[i].second.substr(0, 200);
  }
  // Each body is 8 MiB; reading it as text and refusing it costs a few times that, never the
  // hundreds of MiB that a node for each of its values would.
  // Built with AddressSanitizer, the server also keeps freed memory in quarantine (256 MiB at most)
  // before reusing it; still far below what a node for each value costs there.
#ifdef __SANITIZE_ADDRESS__
  constexpr long kQuarantineKiB = 256 * 1024;
#else
  constexpr long kQuarantineKiB = 0;
#endif
  const long grown = status_kib(server_.pid(), "VmHWM") - peak_before;
  EXPECT_LT(grown, static_cast<long>(std::size(cases)) * 48 * 1024 + kQuarantineKiB) << "KiB of peak memory grew";
  EXPECT_EQ(server_.post("get_app_status", "{}").first, 200);
}

// Hundreds of connections that send nothing (more), under the address-space limit of a small
// machine (3,000,000 KiB, where a thread for each would run out after a few dozen): the server
// neither ends nor stops answering, it closes the idle connections, and the page's event stream,
// which is only written to, stays.
TEST(DevserverIdleConnections, NeitherEndTheServerNorStarveARequest) {
  vk::test_support::TempDir home("devserver-idle");
  vk::test_support::Devserver server(VK_DEVSERVER_EXE, home, "idle");
  ASSERT_EQ(server.failure(), "");
  vk::test_support::EventStream events(server.port(), "idle");
  // The stream sends a comment line while nothing happens: it is attached once text arrives.
  for (const auto until = Clock::now() + kPatience; events.text().empty() && Clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  ASSERT_NE(events.text(), "");

#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer maps terabytes of shadow memory and ends the process on a failed allocation.
  const rlimit address_space{rlim_t{3'000'000} * 1024, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_AS, &address_space, nullptr), 0) << std::strerror(errno);
#endif

  // Half send nothing at all, half stop after their request line (and so have had their thread
  // start on a request).
  constexpr int kIdle = 400;
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<Connection>(server.port()));
    if (i % 2 == 1 && idle.back()->connected()) idle.back()->send_all("POST /invoke/get_app_status HTTP/1.1\r\n");
  }
  const auto connected = std::count_if(idle.begin(), idle.end(), [](const auto& c) { return c->connected(); });

  auto [status, body] = server.post("get_app_status", "{}", "idle", 120);
  EXPECT_EQ(status, 200) << "with " << connected << " idle connections";
  EXPECT_EQ(body, R"({"ok":true,"value":{"name":"VolaKesti","version":"1.0.0","backendOk":true}})");
  ASSERT_TRUE(running(server.pid())) << server.output();

  int closed_by_server = 0;
  for (auto& c : idle) {
    if (!c->connected()) continue;
    // Those that began a request may be told it is a bad one.
    bool closed = false;
    c->read_until_closed(closed);
    closed_by_server += closed;
  }
  EXPECT_EQ(connected, kIdle);
  EXPECT_EQ(closed_by_server, connected);

  // The stream, older than every idle connection, still carries events.
  auto c = server.client();
  auto emitted = c.Post("/dev/emit", {{"X-VK-Token", "idle"}}, R"({"event":"still-here","payload":7})", "application/json");
  ASSERT_TRUE(emitted);
  EXPECT_EQ(emitted->status, 200);
  for (const auto until = Clock::now() + kPatience;
       events.text().find("event: still-here\ndata: 7\n\n") == std::string::npos && Clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_NE(events.text().find("event: still-here\ndata: 7\n\n"), std::string::npos) << events.text();
  EXPECT_EQ(server.post("get_app_status", "{}", "idle").first, 200);
  EXPECT_EQ(server.output().find("PANIC"), std::string::npos) << server.output();
}

// A second devserver asked for the port that the first listens on does not share it: it ends at
// once with a message that names the port, and every request still reaches the first.
TEST(DevserverPort, ATakenPortIsAnErrorThatNamesIt) {
  vk::test_support::TempDir home("devserver-port");
  vk::test_support::Devserver first(VK_DEVSERVER_EXE, home, "first");
  ASSERT_EQ(first.failure(), "");
  const std::string port = std::to_string(first.port());
  vk::platform::SpawnOptions options;
  options.out = vk::platform::Stream::Pipe;
  options.err = vk::platform::Stream::Pipe;
  auto second = vk::platform::Child::spawn(VK_DEVSERVER_EXE, {"--port", port, "--token", "second"}, options);
  ASSERT_TRUE(second) << second.error();

  std::optional<vk::platform::ExitStatus> ended;
  for (const auto until = Clock::now() + kPatience; !ended && Clock::now() < until;) {
    auto polled = second->try_wait();
    ASSERT_TRUE(polled) << polled.error();
    ended = *polled;
    if (!ended) {
      // Meanwhile a second server that took the port shows in the answers.
      ASSERT_EQ(first.post("get_app_status", "{}").first, 200) << "a request reached the second server";
      std::this_thread::sleep_for(20ms);
    }
  }
  ASSERT_TRUE(ended) << "the second server kept running";
  EXPECT_EQ(ended->signal, 0);
  EXPECT_NE(ended->code, 0);
  const auto err = vk::platform::read_all(second->take_stderr().get());
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "devserver: could not listen on 127.0.0.1 port " + port + ": it is already in use\n");
  for (int i = 0; i < 20; ++i) ASSERT_EQ(first.post("get_app_status", "{}").first, 200) << i;
}

// How a devserver started with `args` ended: its exit status and standard error, or no status when
// it announced an address to listen on instead (it is then ended here).
struct Ending {
  std::optional<vk::platform::ExitStatus> status;
  std::string out, err;
};

Ending start_and_end(const std::vector<std::string>& args) {
  Ending ending;
  vk::platform::SpawnOptions options;
  options.out = vk::platform::Stream::Pipe;
  options.err = vk::platform::Stream::Pipe;
  auto child = vk::platform::Child::spawn(VK_DEVSERVER_EXE, args, options);
  if (!child) {
    ADD_FAILURE() << child.error();
    return ending;
  }
  const vk::platform::UniqueFd out = child->take_stdout();
  const vk::platform::UniqueFd err = child->take_stderr();
  pollfd fds[] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  std::string* texts[] = {&ending.out, &ending.err};
  // Both streams close when the process ends; a listening line on standard output means it stays.
  for (const auto until = Clock::now() + kPatience;
       (fds[0].fd >= 0 || fds[1].fd >= 0) && ending.out.empty() && Clock::now() < until;) {
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fds[k].fd = -1;
      else texts[k]->append(buf, static_cast<std::size_t>(n));
    }
  }
  if (!ending.out.empty() || fds[0].fd >= 0 || fds[1].fd >= 0) {
    child->kill_group();
    return ending;
  }
  auto status = child->wait();
  if (!status) ADD_FAILURE() << status.error();
  else ending.status = *status;
  return ending;
}

// A port is a whole decimal number from 0 to 65535. Anything else is the usage text and exit code
// 2, before the server listens anywhere: never a port wrapped into range, a number read from the
// front of the text, or an error from the attempt to listen.
TEST(DevserverPort, OnlyAWholeDecimalPortIsTaken) {
  vk::test_support::TempDir home("devserver-bad-port");
  fs::create_directories(home / "config");
  fs::create_directories(home / "data");
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  for (const std::string port : {"65536", "99999", "70000", "4294967376", "0x50", "1e3", "39589abc", "80 ", " 80",
                                 "+80", "-1", "-0", "", "٣"}) {
    SCOPED_TRACE("--port '" + port + "'");
    const Ending ending = start_and_end({"--port", port, "--token", "t"});
    ASSERT_TRUE(ending.status) << "it went on to listen: " << ending.out;
    EXPECT_EQ(ending.status->signal, 0);
    EXPECT_EQ(ending.status->code, 2);
    EXPECT_TRUE(ending.err.starts_with("usage: vola-kesti-devserver [--port N] ")) << ending.err;
    EXPECT_EQ(ending.out, "");
  }
}

}  // namespace
