/*
 * Tests invoke_shell_command against a recording host, with the context built by
 * build_app_context({}). It covers refusals of commands and callers outside the permission list,
 * URLs outside the opener scope, what each listed service hands to the host, and the exact texts
 * of argument errors. Most tests also check host.calls, which shows that a refusal happens before
 * the host is asked.
 */
#include "app/shell_services.hpp"

#include <gtest/gtest.h>

namespace vk::app {
namespace {

// Records what the services asked of the host; dialogs answer a queued value.
struct RecordingHost : ShellHost {
  // One entry per host call, with its key argument appended, so a test can compare both which
  // calls happened and in what order.
  std::vector<std::string> calls;
  OpenDialogOptions last_open;
  // Returned by both the open and save dialogs; null stands for a cancelled dialog.
  core::json::Json dialog_answer = nullptr;

  Expected<core::json::Json, std::string> dialog_open(const OpenDialogOptions& o) override {
    calls.push_back("dialog_open");
    last_open = o;
    return dialog_answer;
  }
  Expected<core::json::Json, std::string> dialog_save(const SaveDialogOptions& o) override {
    calls.push_back("dialog_save " + o.default_path.value_or(""));
    return dialog_answer;
  }
  Expected<void, std::string> dialog_message(const MessageDialogOptions& o) override {
    calls.push_back("dialog_message " + o.message);
    return {};
  }
  Expected<void, std::string> open_url(const std::string& url) override {
    calls.push_back("open_url " + url);
    return {};
  }
  Expected<void, std::string> open_path(const std::string& path) override {
    calls.push_back("open_path " + path);
    // open_path always fails here, to show that the host's failure text reaches the page
    // unchanged.
    return unexpected("path does not exist: " + path);
  }
  Expected<void, std::string> reveal(const std::string& path) override {
    calls.push_back("reveal " + path);
    return {};
  }
  Expected<void, std::string> restart() override {
    calls.push_back("restart");
    return {};
  }
  void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
};

struct ShellServices : ::testing::Test {
  // In these tests the default Caller{} passes the permission list, while the two altered callers
  // in AnotherOriginOrWindowIsRefused do not.
  AppContext context = build_app_context({});
  RecordingHost host;
  Reply call(std::string_view cmd, std::string_view args, Caller caller = {}) {
    return invoke_shell_command(context, host, cmd, args, caller);
  }
  // Gives the rejection's text. A reply that succeeded records a test failure and gives an empty
  // string.
  static std::string rejection(const Reply& r) {
    EXPECT_FALSE(r.has_value());
    return r.has_value() ? "" : r.error().value.get<std::string>();
  }
};

TEST_F(ShellServices, UnlistedCommandsAreRefused) {
  // "plugin:opener|Open_url" differs from a served command only in case and is still refused. The
  // arguments never matter, since permission is checked first.
  for (std::string_view cmd : {"plugin:window|set_title", "plugin:webview|create_webview", "plugin:fs|read_file",
                               "plugin:opener|Open_url", "plugin:shell|execute"}) {
    EXPECT_EQ(rejection(call(cmd, R"({"title":"x"})")), std::string(cmd) + " not allowed by the permission list");
  }
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(ShellServices, AnotherOriginOrWindowIsRefused) {
  EXPECT_EQ(rejection(call("plugin:dialog|open", "{}", Caller{"main", false})),
            "plugin:dialog|open not allowed by the permission list");
  EXPECT_EQ(rejection(call("plugin:opener|open_url", R"({"url":"https://x"})", Caller{"second", true})),
            "plugin:opener|open_url not allowed by the permission list");
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(ShellServices, OpenUrlOutsideTheScopeIsRefused) {
  // The file, javascript and smb schemes are outside this context's opener scope, while the mailto
  // URL below is inside it.
  for (std::string_view url : {"file:///etc/passwd", "javascript:alert(1)", "smb://server/share"}) {
    Reply r = call("plugin:opener|open_url", core::json::compact({{"url", url}}));
    EXPECT_EQ(rejection(r), "Not allowed to open url " + std::string(url));
  }
  EXPECT_TRUE(host.calls.empty());
  Reply ok = call("plugin:opener|open_url", R"({"url":"mailto:help@example.com"})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "null");
  EXPECT_EQ(host.calls, std::vector<std::string>{"open_url mailto:help@example.com"});
}

TEST_F(ShellServices, ListedServicesReachTheHost) {
  // The queued array comes back to the page as its compact JSON text.
  host.dialog_answer = core::json::Json::array({"/v/a.mp4", "/v/b.mov"});
  Reply open = call("plugin:dialog|open",
                    R"({"options":{"multiple":true,"filters":[{"name":"Video","extensions":["mp4","mov"]}],"title":"Pick"}})");
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(*open, R"(["/v/a.mp4","/v/b.mov"])");
  EXPECT_TRUE(host.last_open.multiple);
  EXPECT_FALSE(host.last_open.directory);
  ASSERT_EQ(host.last_open.filters.size(), 1u);
  EXPECT_EQ(host.last_open.filters[0].extensions, (std::vector<std::string>{"mp4", "mov"}));
  EXPECT_EQ(host.last_open.title, "Pick");

  host.dialog_answer = nullptr;
  EXPECT_EQ(call("plugin:dialog|save", R"({"options":{"defaultPath":"/v/out.zip"}})").value(), "null");
  EXPECT_EQ(call("plugin:dialog|message", R"({"message":"Done","kind":"info"})").value(), "null");
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", R"({"path":"/v/a.mp4"})").value(), "null");
  // The host's failure reaches the page as a plain text.
  EXPECT_EQ(rejection(call("plugin:opener|open_path", R"({"path":"/nope"})")), "path does not exist: /nope");
  EXPECT_TRUE(call("plugin:process|restart", "{}").has_value());
  EXPECT_TRUE(call("plugin:process|exit", R"({"code":3})").has_value());
  // listen, unlisten, log and version never reach the host, so they are not in this list.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"dialog_open", "dialog_save /v/out.zip", "dialog_message Done",
                                                  "reveal /v/a.mp4", "open_path /nope", "restart", "exit 3"}));

  Reply a = call("plugin:event|listen", R"({"event":"process-progress"})");
  Reply b = call("plugin:event|listen", R"({"event":"process-progress"})");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);
  // "eventId" is sent but ignored by the service, which still answers null.
  EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"process-progress","eventId":1})").value(), "null");
  EXPECT_EQ(call("plugin:log|log", R"({"level":3,"message":"from the page"})").value(), "null");
  // The version comes from the context's package and is answered as a JSON string, with quotes.
  EXPECT_EQ(call("plugin:app|version", "{}").value(), "\"1.0.0\"");
}

TEST_F(ShellServices, ListedButNotServedAndBadArguments) {
  // These pass the permission list but have no handler in the table, so they get the "not
  // available" text.
  EXPECT_EQ(rejection(call("plugin:tray|new", "{}")), "plugin:tray|new is not available in this build.");
  EXPECT_EQ(rejection(call("plugin:updater|check", "{}")), "plugin:updater|check is not available in this build.");
  // Argument errors read as the command table's: the key, the command and the reader's reason;
  // the first bad argument in the service's order is the one named.
  const struct {
    // Each case gives the command, its argument text and the full rejection text expected. The
    // message case sends a bad title as well, yet "message" is named, since it is read first.
    std::string_view command, args, text;
  } cases[] = {
      {"plugin:opener|open_url", "{}",
       "invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url missing required key "
       "url"},
      {"plugin:dialog|open", R"({"options":{"multiple":"yes"}})",
       "invalid args `multiple` for command `plugin:dialog|open`: invalid type: string \"yes\", expected a boolean"},
      {"plugin:dialog|open", R"({"options":{"title":7,"filters":[{"name":"Video","extensions":["mp4",1]}]}})",
       "invalid args `filters` for command `plugin:dialog|open`: invalid type: integer `1`, expected a string"},
      {"plugin:dialog|message", R"({"title":7})",
       "invalid args `message` for command `plugin:dialog|message`: command plugin:dialog|message missing required "
       "key message"},
      {"plugin:log|log", R"({"message":"x","level":2.5})",
       "invalid args `level` for command `plugin:log|log`: invalid type: floating point `2.5`, expected i64"},
      {"plugin:dialog|open", "[1,2]", "invalid args for command `plugin:dialog|open`: expected a JSON object"},
      {"plugin:dialog|open", "{oops", "invalid args for command `plugin:dialog|open`: key must be a string at line 1 column 2"},
  };
  // Every case fails before any host call, which the empty calls check below confirms.
  for (const auto& c : cases) EXPECT_EQ(rejection(call(c.command, c.args)), c.text) << c.command << " " << c.args;
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace vk::app
