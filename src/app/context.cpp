/*
 * Builds the fixed AppContext and answers permission questions against it. build_permissions
 * expands the kGranted table into one grant per shell command, each limited to the window labelled
 * main and to the application's own page. It then adds path scopes for the two opener path
 * commands and url scopes for the opener service. Permissions::allows and scope_for read that
 * table, and the opener checks match an address or path against the collected scopes with glob_at,
 * a recursive matcher over string_views. The default icon's pixels are computed at compile time
 * and exposed as a span over a static array.
 */
#include "app/context.hpp"

#include "core/identity.hpp"
#include "core/text.hpp"
#include "updater/settings.hpp"

namespace vk::app {
namespace {

// The default window icon: a rounded teal square with a white play mark, drawn at compile time
// so that the pixels are plain data of the executable.
constexpr std::array<std::uint8_t, Icon::kSize * Icon::kSize * 4> make_icon() {
  // Zero-initialised, so every pixel skipped by the corner test keeps alpha 0 and stays fully
  // transparent.
  std::array<std::uint8_t, Icon::kSize * Icon::kSize * 4> px{};
  constexpr int n = Icon::kSize;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const int i = (y * n + x) * 4;
      // Rounded corners of radius 6: outside the rounding stays transparent.
      const int cx = x < 6 ? 6 - x : (x > n - 7 ? x - (n - 7) : 0);
      const int cy = y < 6 ? 6 - y : (y > n - 7 ? y - (n - 7) : 0);
      // A pixel is kept when it lies within radius 6 of its corner's centre. At (0,0), cx = cy = 6
      // gives 72 > 36, so it is transparent; at (1,1), 50 is still outside; at (2,2), 32 is kept.
      if (cx * cx + cy * cy > 36) continue;
      // A right-pointing triangle from (11,8) to (11,23) to (23,15.5).
      const bool mark = x >= 11 && x <= 23 && 15 * (x - 11) <= 24 * (y - 8) && 15 * (x - 11) <= 24 * (23 - y);
      // Mark pixels are white, the others take the fixed background values, and the alpha channel
      // is 0xff for every kept pixel.
      px[i + 0] = mark ? 0xff : 0x0f;
      px[i + 1] = mark ? 0xff : 0x8a;
      px[i + 2] = mark ? 0xff : 0x8f;
      px[i + 3] = 0xff;
    }
  }
  return px;
}
// Static storage, so the span returned by default_icon_rgba stays valid for the whole run.
constexpr auto kIcon = make_icon();

// The shell commands the page of window `main` may call, by service. The defaults of the shell
// (app, event, image, menu, path, resources, tray, webview, window) and of the dialog, log, opener,
// process and updater services. The window commands read state only (plus maximize toggling).
struct ServiceCommands {
  std::string_view service;
  std::initializer_list<std::string_view> commands;
};
// Each command name expands to "plugin:<service>|<command>"; for example, the log entry yields
// "plugin:log|log".
const ServiceCommands kGranted[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "shell_version", "version"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"log", {"log"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",  "available_monitors",       "current_monitor", "cursor_position",  "get_all_windows",
      "inner_position", "inner_size",               "internal_toggle_maximize",             "is_always_on_top",
      "is_closable",    "is_decorated",             "is_enabled",      "is_focused",       "is_fullscreen",
      "is_maximizable", "is_maximized",             "is_minimizable",  "is_minimized",     "is_resizable",
      "is_visible",     "monitor_from_point",       "outer_position",  "outer_size",       "primary_monitor",
      "scale_factor",   "scene_identifier",         "theme",           "title"}},
};

Permissions build_permissions() {
  Permissions p;
  for (const ServiceCommands& s : kGranted)
    for (std::string_view c : s.commands) {
      std::string name = "plugin:" + std::string(s.service) + "|" + std::string(c);
      // operator[] creates the vector on first use. Each grant names the command, allows only the
      // label pattern "main", requires the own origin, and carries no scope.
      p.commands[name].push_back(Grant{name, {"main"}, true, std::nullopt});
    }
  // At this point open_path holds exactly one grant, so front() is that grant and it now refers to
  // command scope 2.
  p.commands["plugin:opener|open_path"].front().scope = 2;
  // reveal_item_in_dir keeps its unscoped grant and gains a second one with scope 1. Both grants
  // match the same caller, so scope_for collects scope 1 through the second.
  p.commands["plugin:opener|reveal_item_in_dir"].push_back(
      Grant{"plugin:opener|reveal_item_in_dir", {"main"}, true, 1});
  p.command_scopes[1] = {ScopeEntry{"path", "**/*"}};
  p.command_scopes[2] = {ScopeEntry{"path", "**/*"}};
  // These apply to every opener command and are added by scope_for after the command scopes. The
  // path checks filter on the "path" key, so they pass over these url entries.
  p.global_scopes["opener"] = {ScopeEntry{"url", "mailto:*"}, ScopeEntry{"url", "tel:*"},
                               ScopeEntry{"url", "http://*"}, ScopeEntry{"url", "https://*"}};
  return p;
}

std::string_view service_of(std::string_view command) {
  constexpr std::string_view kPrefix = "plugin:";
  // A name without the prefix has no service and gives an empty view.
  if (!command.starts_with(kPrefix)) return {};
  command.remove_prefix(kPrefix.size());
  // For example, "plugin:opener|open_url" gives "opener"; when there is no '|', find answers npos
  // and the whole remainder is taken.
  return command.substr(0, command.find('|'));
}

bool glob_at(std::string_view p, std::string_view t, bool literal_separator) {
  while (!p.empty()) {
    // For "**", first try dropping a following "/" entirely, then let the rest of the pattern
    // start at every offset of the text, including its end.
    if (p.starts_with("**")) {
      std::string_view rest = p.substr(2);
      // "**/" also matches nothing at all, so "**/*" takes "a" as well as "x/a".
      if (rest.starts_with('/') && glob_at(rest.substr(1), t, literal_separator)) return true;
      for (std::size_t i = 0; i <= t.size(); ++i)
        if (glob_at(rest, t.substr(i), literal_separator)) return true;
      return false;
    }
    if (p.front() == '*') {
      std::string_view rest = p.substr(1);
      for (std::size_t i = 0; i <= t.size(); ++i) {
        if (glob_at(rest, t.substr(i), literal_separator)) return true;
        if (i < t.size() && literal_separator && t[i] == '/') return false;
      }
      return false;
    }
    // A literal character and "?" each need one character of text.
    if (t.empty()) return false;
    if (p.front() == '?') {
      if (literal_separator && t.front() == '/') return false;
    } else if (p.front() != t.front()) {
      return false;
    }
    p.remove_prefix(1);
    t.remove_prefix(1);
  }
  // Once the pattern is used up, the match holds only if the text is used up too.
  return t.empty();
}

bool any_entry_matches(const std::vector<ScopeEntry>& entries, std::string_view key, std::string_view value,
                       bool literal_separator) {
  // Entries for another key are ignored, so url and path scopes can share one list.
  for (const ScopeEntry& e : entries)
    if (e.key == key && glob_match(e.pattern, value, literal_separator)) return true;
  return false;
}

}  // namespace

std::span<const std::uint8_t> default_icon_rgba() { return kIcon; }

bool glob_match(std::string_view pattern, std::string_view text, bool literal_separator) {
  return glob_at(pattern, text, literal_separator);
}

// A name with no entry is refused. A grant counts only when its origin rule holds for the caller
// and one of its window patterns matches the label, with '/' treated as literal.
bool Permissions::allows(std::string_view command, const Caller& caller) const {
  auto it = commands.find(command);
  if (it == commands.end()) return false;
  for (const Grant& g : it->second) {
    if (g.local_origin_only && !caller.own_origin) continue;
    for (const std::string& w : g.windows)
      if (glob_match(w, caller.label)) return true;
  }
  return false;
}

std::vector<ScopeEntry> Permissions::scope_for(std::string_view command, const Caller& caller) const {
  std::vector<ScopeEntry> out;
  if (!allows(command, caller)) return out;
  // The lookup cannot miss here, because allows returned true only after finding this entry.
  for (const Grant& g : commands.find(command)->second) {
    if (!g.scope) continue;
    if (auto s = command_scopes.find(*g.scope); s != command_scopes.end())
      out.insert(out.end(), s->second.begin(), s->second.end());
  }
  // The service's global scope is appended once, however many grants matched.
  if (auto s = global_scopes.find(service_of(command)); s != global_scopes.end())
    out.insert(out.end(), s->second.begin(), s->second.end());
  return out;
}

bool opener_url_allowed(const AppContext& context, std::string_view command, std::string_view url,
                        const Caller& caller) {
  // Schemes are case-insensitive: compare the address with its scheme in lower case.
  const std::size_t colon = url.find(':');
  // A missing scheme or an empty one is refused, for example "" or "/home/user/video.mp4".
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string normal = core::text::ascii_lower(url.substr(0, colon)) + std::string(url.substr(colon));
  return any_entry_matches(context.permissions.scope_for(command, caller), "url", normal, false);
}

bool opener_path_allowed(const AppContext& context, std::string_view command, std::string_view path,
                         const Caller& caller) {
  if (path.empty()) return false;
  return any_entry_matches(context.permissions.scope_for(command, caller), "path", path, true);
}

AppContext build_app_context(PageFiles files) {
  AppContext c;
  c.product_name = std::string(identity::kProductName);
  c.version = std::string(identity::kVersion);
  c.identifier = std::string(identity::kIdentifier);
  // A single default window; main_window() reads the front of this vector.
  c.windows.push_back(WindowConfig{});
  c.security = SecurityConfig{};
  c.build = BuildConfig{};
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.bundle.external_bin = {"binaries/ffmpeg", "binaries/ffprobe"};
  core::json::Json update_settings;
  // The same host and key the update check uses: one source for both.
  update_settings["endpoints"] = core::json::Json::array({std::string(updater::kProductionBase) + "/updater-v1/latest.json"});
  update_settings["pubkey"] = std::string(updater::kPublicKey);
  update_settings["windows"]["installMode"] = "passive";
  c.plugins["updater"] = std::move(update_settings);
  c.package.name = std::string(identity::kProductName);
  // The build's version text has to parse here, because the result is unwrapped directly.
  c.package.version = updater::parse_version(identity::kVersion).value();
  c.package.authors = std::string(identity::kAuthors);
  c.package.description = std::string(identity::kDescription);
  c.package.package_name = std::string(identity::kPackageName);
  // The span points into the static kIcon array.
  c.default_icon = Icon{default_icon_rgba()};
  c.permissions = build_permissions();
  c.files = files;
  return c;
}

}  // namespace vk::app
