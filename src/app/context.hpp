#pragma once
// The application context: the fixed description of the application that the window needs before
// it opens — identity, the window, page security, bundle declarations, updater settings, package
// information, the default icon, the permission list of shell commands and the embedded page
// files. Every value is a constant of the build; `build_app_context` only assembles them.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_files.hpp"
#include "core/json.hpp"
#include "updater/semver.hpp"

namespace vk::app {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "VolaKesti";
  int width = 1360;
  int height = 860;
  int min_width = 1100;
  int min_height = 720;
  std::optional<std::pair<int, int>> max_size;  // none
  bool center = false;
  bool devtools = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool drag_drop = true;
};

struct SecurityConfig {
  std::optional<std::string> csp;                  // none configured
  std::vector<std::string> asset_scope = {"**"};  // every path
};

struct BuildConfig {
  std::string frontend_dist = "../dist";
  std::string dev_url = "http://localhost:1420";
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;
};

struct PackageInfo {
  std::string name;
  updater::Version version;  // the running version wherever it is reported or compared
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Icon {
  static constexpr int kSize = 32;
  std::span<const std::uint8_t> rgba;  // kSize * kSize * 4 bytes, row by row
  int width = kSize;
  int height = kSize;
};
// The default window icon's pixels, part of the executable.
std::span<const std::uint8_t> default_icon_rgba();

// One scope entry: which key it constrains ("path" or "url") and its glob pattern.
struct ScopeEntry {
  std::string key;
  std::string pattern;
};

struct Grant {
  std::string command;                         // "plugin:<service>|<command>"
  std::vector<std::string> windows = {"main"};  // label patterns
  bool local_origin_only = true;               // the application's own page only
  std::optional<int> scope;                    // command scope id
};

// Who makes a shell call: the window label and whether the call comes from our own page.
struct Caller {
  std::string label = "main";
  bool own_origin = true;
};

struct Permissions {
  std::map<std::string, std::vector<Grant>, std::less<>> commands;
  std::map<int, std::vector<ScopeEntry>> command_scopes;
  std::map<std::string, std::vector<ScopeEntry>, std::less<>> global_scopes;  // by service name

  // A grant of `command` matches the caller's window label and the call comes from our page.
  bool allows(std::string_view command, const Caller& caller) const;
  // Every scope entry that applies to `command` for this caller: its grants' command scopes plus
  // the global scope of its service.
  std::vector<ScopeEntry> scope_for(std::string_view command, const Caller& caller) const;
};

struct AppContext {
  // Identity.
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
  core::json::Json plugins;  // service settings by service name; only "updater"
  PackageInfo package;
  Icon default_icon;
  Permissions permissions;
  PageFiles files;

  const WindowConfig& main_window() const { return windows.front(); }
};

AppContext build_app_context(PageFiles files);

// Glob match: `*` any run of characters except '/', `**` any run including '/', `?` one
// character except '/'. With `literal_separator` false, `*` crosses '/' too (address patterns).
bool glob_match(std::string_view pattern, std::string_view text, bool literal_separator = true);

// Whether the opener may open this address for the caller: the scheme matches one of the
// service's url entries ("mailto:*", "tel:*", "http://*", "https://*"); the scheme is compared
// without regard to case.
bool opener_url_allowed(const AppContext& context, std::string_view command, std::string_view url,
                        const Caller& caller = {});
// Whether the opener may open or reveal this local path for the caller (a path entry matches).
bool opener_path_allowed(const AppContext& context, std::string_view command, std::string_view path,
                         const Caller& caller = {});

}  // namespace vk::app
