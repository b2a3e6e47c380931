#include "shell/media_assets.hpp"

#include <gtest/gtest.h>
#include <glib.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/context.hpp"
#include "byte_ranges.hpp"

namespace vk::shell {
namespace {

// As the page writes a path: one segment, '/' and spaces escaped.
std::string encode(const std::string& s) {
  char* e = g_uri_escape_string(s.c_str(), nullptr, FALSE);
  std::string out = e;
  g_free(e);
  return out;
}

struct MediaAssets : ::testing::Test {
  app::AppContext context = app::build_app_context({});
  MediaAssetServer server{context};
  // One file per test process: CTest runs the tests of this binary side by side.
  std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vk media assets " + std::to_string(::getpid()) + ".bin");
  std::string base, host, prefix;

  void SetUp() override {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 300000; ++i) out.put(static_cast<char>(i % 251));
    out.close();
    ASSERT_TRUE(server.start());
    base = server.base_url();  // http://127.0.0.1:PORT/TOKEN/
    host = base.substr(7, base.find('/', 7) - 7);
    prefix = base.substr(7 + host.size());
  }
  void TearDown() override { std::filesystem::remove(file); }

  httplib::Result get(const std::string& path, httplib::Headers headers = {}) {
    httplib::Client client("http://" + host);
    return client.Get(path.c_str(), headers);
  }
};

TEST_F(MediaAssets, ServesRangesUnderTheToken) {
  const std::string encoded = encode(file.string());
  auto whole = get(prefix + encoded);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body.size(), 300000u);

  auto part = get(prefix + encoded, {{"Range", "bytes=1000-1009"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 1000-1009/300000");
  ASSERT_EQ(part->body.size(), 10u);
  EXPECT_EQ(static_cast<unsigned char>(part->body[0]), 1000 % 251);

  auto missing = get(prefix + encoded + ".missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(MediaAssets, AnswersEachRangeWithExactlyItsBytes) {
  test_support::TempDir dir("media-asset-ranges");
  const test_support::RangeFiles files = test_support::make_range_files(dir.path());
  const int port = std::stoi(host.substr(host.find(':') + 1));
  test_support::expect_range_answers(files, [&](const std::filesystem::path& f, const std::vector<std::string>& headers) {
    return test_support::raw_get(port, prefix + encode(f.string()), host, headers);
  });
}

TEST_F(MediaAssets, RefusesAnotherTokenOrHost) {
  const std::string encoded = encode(file.string());
  std::string wrong = prefix;
  wrong[1] = wrong[1] == 'a' ? 'b' : 'a';
  auto r = get(wrong + encoded);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  // A name that a hostile page pointed at the loopback address.
  auto rebound = get(prefix + encoded, {{"Host", "evil.example:" + host.substr(host.find(':') + 1)}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  EXPECT_TRUE(rebound->body.empty());
}

// Local clients that hold connections by sending a header line now and then, more of them than
// the server has threads, and that never finish their requests: a real request is still answered.
TEST_F(MediaAssets, ClientsThatNeverFinishTheirRequestsDoNotStarveOthers) {
  const int port = std::stoi(host.substr(host.find(':') + 1));
  const std::string start = "GET " + prefix + "held HTTP/1.1\r\nHost: " + host + "\r\n";
  const unsigned slow_count = std::max(40u, 2 * std::thread::hardware_concurrency());
  std::vector<int> slow;
  for (unsigned i = 0; i < slow_count; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    slow.push_back(s);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(s, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
  }
  // They keep sending one more header line, never the blank line that ends a request, until the
  // real request has its answer.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread trickle([&] {
    std::unique_lock lock(mu);
    while (!cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return done; }))
      for (int s : slow) ::send(s, "X-Held: 1\r\n", 11, MSG_NOSIGNAL);
  });

  httplib::Client client("http://" + host);
  // Only turns a hang into a failure; far beyond any loaded machine.
  client.set_read_timeout(std::chrono::seconds(120));
  auto real = client.Get((prefix + encode(file.string())).c_str());
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  trickle.join();
  for (int s : slow) ::close(s);
  ASSERT_TRUE(real) << httplib::to_string(real.error());
  EXPECT_EQ(real->status, 200);
  EXPECT_EQ(real->body.size(), 300000u);
}

}  // namespace
}  // namespace vk::shell
