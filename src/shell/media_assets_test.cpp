#include "shell/media_assets.hpp"

#include <gtest/gtest.h>
#include <glib.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "app/context.hpp"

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

}  // namespace
}  // namespace vk::shell
