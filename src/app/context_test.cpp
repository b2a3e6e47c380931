/*
 * Checks build_app_context and the permission and glob helpers. The tests cover that granted shell
 * commands reach only the window labelled main on its own origin, and that ungranted or malformed
 * names are absent. They also check that exactly two grants carry scopes, the fixed window,
 * package, updater and icon values, and which addresses and paths the opener checks let through.
 */
#include "app/context.hpp"

#include <gtest/gtest.h>

namespace vk::app {
namespace {

TEST(AppContext, GrantsAllowTheirCommandsToTheMainPageOnly) {
  // Empty page files; nothing in these tests reads them.
  const AppContext c = build_app_context({});
  // What the page calls and what the shell's defaults grant, across the services.
  for (std::string_view cmd :
       {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message", "plugin:opener|open_url",
        "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir", "plugin:process|exit",
        "plugin:process|restart", "plugin:event|listen", "plugin:event|unlisten", "plugin:log|log",
        "plugin:app|version", "plugin:window|internal_toggle_maximize", "plugin:window|title",
        "plugin:updater|check", "plugin:path|join", "plugin:webview|webview_size"}) {
    // Each command sampled from kGranted must pass for the main label on the own origin.
    EXPECT_TRUE(c.permissions.allows(cmd, Caller{"main", true})) << cmd;
    // Another window or a page of another origin gets nothing.
    EXPECT_FALSE(c.permissions.allows(cmd, Caller{"second", true})) << cmd;
    // The same label fails once the call does not come from the own origin, because every grant
    // requires it.
    EXPECT_FALSE(c.permissions.allows(cmd, Caller{"main", false})) << cmd;
  }
  // Commands that change the window, reach files or run programs are outside the grants.
  for (std::string_view cmd :
       {"plugin:window|set_title", "plugin:window|set_size", "plugin:webview|create_webview", "plugin:fs|read_file",
        "plugin:shell|execute", "plugin:opener|Open_url", "plugin:dialog", "dialog|open", ""}) {
    // A differently cased command, a service with no command, a missing prefix and the empty name
    // must all be absent from the table, not merely refused.
    EXPECT_FALSE(c.permissions.commands.contains(cmd)) << cmd;
    EXPECT_FALSE(c.permissions.allows(cmd, Caller{"main", true})) << cmd;
  }
  // Only the two opener path commands carry command scopes.
  const auto& open_path = c.permissions.commands.at("plugin:opener|open_path");
  // One grant here shows that build_permissions changed the existing grant's scope instead of
  // adding another.
  ASSERT_EQ(open_path.size(), 1u);
  EXPECT_EQ(open_path[0].scope, 2);
  const auto& reveal = c.permissions.commands.at("plugin:opener|reveal_item_in_dir");
  // The unscoped default grant comes first and the scoped grant second, in the order
  // build_permissions pushes them.
  ASSERT_EQ(reveal.size(), 2u);
  EXPECT_EQ(reveal[0].scope, std::nullopt);
  EXPECT_EQ(reveal[1].scope, 1);
  // Counts scoped grants across the whole table, so a scope attached to any other command would
  // raise the total above two.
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
  // Checks the key's length only, not its content.
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
  EXPECT_EQ(updater.at("windows").at("installMode"), "passive");

  // 32 x 32 RGBA, opaque inside, transparent at the rounded corners.
  ASSERT_EQ(c.default_icon.rgba.size(), 4096u);
  // 32 * 32 * 4 = 4096 bytes. Byte 3 is the alpha of pixel (0,0), which lies outside the rounded
  // corner.
  EXPECT_EQ(c.default_icon.rgba[3], 0);
  // Alpha of the centre pixel (16,16), at (16 * 32 + 16) * 4 + 3 = 2115.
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
  // Uses the default Caller: label main, own origin.
  for (const auto& u : urls)
    EXPECT_EQ(opener_url_allowed(c, "plugin:opener|open_url", u.url), u.allowed) << u.url;

  for (std::string_view p : {"/home/user/My Videos/a.mp4", "/", "/tmp/x/y/z", "relative/name.mp4"}) {
    EXPECT_TRUE(opener_path_allowed(c, "plugin:opener|open_path", p)) << p;
    EXPECT_TRUE(opener_path_allowed(c, "plugin:opener|reveal_item_in_dir", p)) << p;
  }
  // The empty path is refused explicitly, even though the scope pattern alone would match it.
  EXPECT_FALSE(opener_path_allowed(c, "plugin:opener|open_path", ""));
  // Another window label or another origin gets nothing.
  EXPECT_FALSE(opener_url_allowed(c, "plugin:opener|open_url", "https://x", Caller{"other", true}));
  EXPECT_FALSE(opener_path_allowed(c, "plugin:opener|open_path", "/tmp", Caller{"main", false}));
}

TEST(Glob, SeparatorRules) {
  EXPECT_TRUE(glob_match("**", "/any/where"));
  EXPECT_TRUE(glob_match("**/*", "/a/b.mp4"));
  EXPECT_TRUE(glob_match("/tmp/*.mp4", "/tmp/a.mp4"));
  // A single "*" does not cross the '/' before "a.mp4".
  EXPECT_FALSE(glob_match("/tmp/*.mp4", "/tmp/x/a.mp4"));
  EXPECT_TRUE(glob_match("/tmp/**/*.mp4", "/tmp/x/y/a.mp4"));
  EXPECT_TRUE(glob_match("/tmp/?.mp4", "/tmp/a.mp4"));
  // "?" matches exactly one character, so "ab" fails.
  EXPECT_FALSE(glob_match("/tmp/?.mp4", "/tmp/ab.mp4"));
  // With literal_separator false, "*" crosses slashes.
  EXPECT_TRUE(glob_match("https://*", "https://a/b/c", false));
  EXPECT_FALSE(glob_match("https://*", "http://a", false));
}

}  // namespace
}  // namespace vk::app
