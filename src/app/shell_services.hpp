#pragma once
// The shell's own services as the page calls them ("plugin:<service>|<command>"), shared by the
// window and the devserver. `invoke_shell_command` checks the call against the permission list
// and the opener scopes of the context, decodes the arguments and asks the host to act.
//
//   plugin:dialog|open {options:{multiple?, directory?, filters?, title?, defaultPath?}}
//                                               → null | path | [paths]
//   plugin:dialog|save {options:{defaultPath?, filters?, title?}} → null | path
//   plugin:dialog|message {message, title?, kind?} → null
//   plugin:opener|open_url {url}; open_path {path}; reveal_item_in_dir {path} → null
//   plugin:process|restart {}; plugin:process|exit {code}
//   plugin:event|listen {event} → listener id; plugin:event|unlisten {event, eventId} → null
//   plugin:log|log {level, message} → null
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.hpp"
#include "app/context.hpp"
#include "core/expected.hpp"
#include "core/json.hpp"

namespace vk::app {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots; "*" for any
};

struct OpenDialogOptions {
  bool multiple = false;
  bool directory = false;
  std::vector<DialogFilter> filters;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
};

struct SaveDialogOptions {
  std::vector<DialogFilter> filters;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
};

struct MessageDialogOptions {
  std::string message;
  std::optional<std::string> title;
  std::optional<std::string> kind;  // "info", "warning", "error"
};

// What the host does for the services. Each answer is the JSON value for the page, or a text
// that rejects the call.
class ShellHost {
 public:
  virtual ~ShellHost() = default;
  // null (cancelled), a path, or a list of paths when `multiple`.
  virtual Expected<core::json::Json, std::string> dialog_open(const OpenDialogOptions& options) = 0;
  // null (cancelled) or a path.
  virtual Expected<core::json::Json, std::string> dialog_save(const SaveDialogOptions& options) = 0;
  virtual Expected<void, std::string> dialog_message(const MessageDialogOptions& options) = 0;
  virtual Expected<void, std::string> open_url(const std::string& url) = 0;
  virtual Expected<void, std::string> open_path(const std::string& path) = 0;
  virtual Expected<void, std::string> reveal(const std::string& path) = 0;
  // Starts the program again and ends this process; answers only when starting failed.
  virtual Expected<void, std::string> restart() = 0;
  virtual void exit(int code) = 0;
};

// Whether `name` names a shell service ("plugin:…") rather than an own command.
bool is_shell_command(std::string_view name);

// The plain texts of the two refusals.
std::string not_allowed_text(std::string_view command);
std::string not_available_text(std::string_view command);

// Runs one shell call. `args` is the page's object of arguments as the strict reader read it.
Reply invoke_shell_command(const AppContext& context, ShellHost& host, std::string_view command,
                           const core::json::Value& args, const Caller& caller = {});
// The same from the arguments' JSON text (empty: no arguments).
Reply invoke_shell_command(const AppContext& context, ShellHost& host, std::string_view command,
                           std::string_view args_json, const Caller& caller = {});

}  // namespace vk::app
