#include "app/context.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vk::app {
namespace {

TEST(AppContext, PermissionListHas105CommandsIn14Services) {
  const AppContext c = build_app_context({});
  std::set<std::string> services;
  for (const auto& [name, grants] : c.permissions.commands) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    services.insert(name.substr(7, name.find('|') - 7));
    for (const Grant& g : grants) {
      EXPECT_EQ(g.command, name);
      EXPECT_EQ(g.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(g.local_origin_only);
    }
  }
  EXPECT_EQ(c.permissions.commands.size(), 105u);
  EXPECT_EQ(services.size(), 14u);
  // Window commands that change the window are not granted.
  EXPECT_FALSE(c.permissions.listed("plugin:window|set_title"));
  EXPECT_FALSE(c.permissions.listed("plugin:window|set_size"));
  EXPECT_FALSE(c.permissions.listed("plugin:webview|create_webview"));
  EXPECT_TRUE(c.permissions.listed("plugin:window|internal_toggle_maximize"));
  // Only the two opener commands carry scopes.
  const auto& open_path = c.permissions.commands.at("plugin:opener|open_path");
  ASSERT_EQ(open_path.size(), 1u);
  EXPECT_EQ(open_path[0].scope, 2);
  const auto& reveal = c.permissions.commands.at("plugin:opener|reveal_item_in_dir");
  ASSERT_EQ(reveal.size(), 2u);
  EXPECT_EQ(reveal[0].scope, std::nullopt);
  EXPECT_EQ(reveal[1].scope, 1);
  int scoped = 0;
  for (const auto& [name, grants] : c.permissions.commands)
    for (const Grant& g : grants) scoped += g.scope.has_value();
  EXPECT_EQ(scoped, 2);
}

TEST(AppContext, FixedValues) {
  const AppContext c = build_app_context({});
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "VolaKesti");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1360, 860));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(1100, 720));
  EXPECT_FALSE(w.max_size);
  EXPECT_FALSE(w.devtools);
  EXPECT_EQ(c.security.asset_scope, std::vector<std::string>{"**"});
  EXPECT_EQ(c.package.version.text(), "1.0.0");
  EXPECT_EQ(c.package.package_name, "vola-kesti");

  const auto& updater = c.plugins.at("updater");
  EXPECT_EQ(updater.at("endpoints").size(), 1u);
  EXPECT_TRUE(updater.at("endpoints")[0].get<std::string>().ends_with("/updater-v1/latest.json"));
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
  EXPECT_EQ(updater.at("windows").at("installMode"), "passive");

  // 32 x 32 RGBA, opaque inside, transparent at the rounded corners.
  ASSERT_EQ(c.default_icon.rgba.size(), 4096u);
  EXPECT_EQ(c.default_icon.rgba[3], 0);
  EXPECT_EQ(c.default_icon.rgba[(16 * 32 + 16) * 4 + 3], 0xff);
}

TEST(AppContext, OpenerScopes) {
  const AppContext c = build_app_context({});
  const struct {
    std::string_view url;
    bool allowed;
  } urls[] = {
      {"https://example.com/help?q=1", true},
      {"http://example.com", true},
      {"HTTPS://example.com/a/b", true},
      {"mailto:support@example.com", true},
      {"tel:+3581234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"http:/example.com", false},
      {"/home/user/video.mp4", false},
      {"", false},
  };
  for (const auto& u : urls)
    EXPECT_EQ(opener_url_allowed(c, "plugin:opener|open_url", u.url), u.allowed) << u.url;

  for (std::string_view p : {"/home/user/My Videos/a.mp4", "/", "/tmp/x/y/z", "relative/name.mp4"}) {
    EXPECT_TRUE(opener_path_allowed(c, "plugin:opener|open_path", p)) << p;
    EXPECT_TRUE(opener_path_allowed(c, "plugin:opener|reveal_item_in_dir", p)) << p;
  }
  EXPECT_FALSE(opener_path_allowed(c, "plugin:opener|open_path", ""));
  // Another window label or another origin gets nothing.
  EXPECT_FALSE(opener_url_allowed(c, "plugin:opener|open_url", "https://x", Caller{"other", true}));
  EXPECT_FALSE(opener_path_allowed(c, "plugin:opener|open_path", "/tmp", Caller{"main", false}));
}

TEST(Glob, SeparatorRules) {
  EXPECT_TRUE(glob_match("**", "/any/where"));
  EXPECT_TRUE(glob_match("**/*", "/a/b.mp4"));
  EXPECT_TRUE(glob_match("/tmp/*.mp4", "/tmp/a.mp4"));
  EXPECT_FALSE(glob_match("/tmp/*.mp4", "/tmp/x/a.mp4"));
  EXPECT_TRUE(glob_match("/tmp/**/*.mp4", "/tmp/x/y/a.mp4"));
  EXPECT_TRUE(glob_match("/tmp/?.mp4", "/tmp/a.mp4"));
  EXPECT_FALSE(glob_match("/tmp/?.mp4", "/tmp/ab.mp4"));
  EXPECT_TRUE(glob_match("https://*", "https://a/b/c", false));
  EXPECT_FALSE(glob_match("https://*", "http://a", false));
}

TEST(SemVer, ParseAndText) {
  EXPECT_EQ(parse_semver("1.0.0")->text(), "1.0.0");
  EXPECT_EQ(parse_semver("2.10.3-rc.1+build.5")->text(), "2.10.3-rc.1+build.5");
  for (std::string_view bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0+", "v1.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace vk::app
