#include "app/asset_files.hpp"

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "temp_dir.hpp"

namespace vk::app {
namespace {

// Every way in (the asset scheme, the window's media server, the devserver) answers a local file
// request through this one rule, so the scope narrowed here holds for all of them.
TEST(AssetFiles, ScopeAndFileDecideTheAnswer) {
  test_support::TempDir dir("asset-files");
  std::filesystem::create_directories(dir / "in" / "folder.mp4");
  test_support::write_file(dir / "in" / "Clip été 動画.mp4", "0123456789");
  test_support::write_file(dir / "out.mp4", "x");
  AppContext context = build_app_context({});
  context.security.asset_scope = {(dir / "in").string() + "/**"};
  const std::string in = (dir / "in").string();

  const struct {
    std::string path;
    int status;  // 0: served
  } cases[] = {
      {in + "/Clip été 動画.mp4", 0},
      {in.substr(1) + "/Clip été 動画.mp4", 0},  // the leading "/" is added
      {"", 400},
      {in + std::string("/a\0b", 4), 400},
      {(dir / "out.mp4").string(), 403},
      {in + "/missing.mp4", 404},
      {in + "/folder.mp4", 404},
  };
  for (const auto& c : cases) {
    auto file = find_asset_file(context, c.path);
    if (c.status == 0) {
      ASSERT_TRUE(file) << c.path;
      EXPECT_EQ(file->path, in + "/Clip été 動画.mp4");
      EXPECT_EQ(file->size, 10u);
    } else {
      ASSERT_FALSE(file) << c.path;
      EXPECT_EQ(file.error(), c.status) << c.path;
    }
    httplib::Response res;
    EXPECT_EQ(serve_asset_file(context, c.path, httplib::Request(), res), c.status == 0) << c.path;
    if (c.status != 0) {
      EXPECT_EQ(res.status, c.status) << c.path;
    }
  }
}

}  // namespace
}  // namespace vk::app
