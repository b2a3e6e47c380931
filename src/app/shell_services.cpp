#include "app/shell_services.hpp"

#include <atomic>
#include <algorithm>
#include <climits>
#include <cmath>

#include <fmt/format.h>

#include "core/log.hpp"

namespace vk::app {
namespace {
using core::json::Json;
using core::json::Value;

constexpr std::string_view kPageTarget = "webview";

// Decoding errors are plain texts naming the command and the key.
struct Decoder {
  std::string_view command;

  std::string invalid(std::string_view key, std::string_view expected) const {
    return fmt::format("invalid args `{}` for command `{}`: expected {}", key, command, expected);
  }
  // The member, or nullptr when it is missing or null.
  static const Value* find(const Value& o, std::string_view key) {
    if (o.type != Value::Type::Object) return nullptr;
    const Value* v = o.find(key);
    return v && !v->is_null() ? v : nullptr;
  }
  Expected<std::optional<std::string>, std::string> opt_text(const Value& o, std::string_view key) const {
    const Value* v = find(o, key);
    if (!v) return std::optional<std::string>();
    if (v->type != Value::Type::String) return unexpected(invalid(key, "a string"));
    return std::optional<std::string>(v->string);
  }
  Expected<std::string, std::string> text(const Value& o, std::string_view key) const {
    auto v = opt_text(o, key);
    if (!v) return unexpected(v.error());
    if (!v->has_value()) return unexpected(fmt::format("command {} missing required key {}", command, key));
    return **v;
  }
  Expected<bool, std::string> flag(const Value& o, std::string_view key) const {
    const Value* v = find(o, key);
    if (!v) return false;
    if (v->type != Value::Type::Bool) return unexpected(invalid(key, "a boolean"));
    return v->boolean;
  }
  // An optional whole number; `fallback` when missing.
  Expected<int, std::string> integer(const Value& o, std::string_view key, int fallback) const {
    const Value* v = find(o, key);
    if (!v) return fallback;
    auto n = core::json::as_i64(*v);
    if (v->type != Value::Type::Integer || !n) return unexpected(invalid(key, "an integer"));
    return static_cast<int>(std::clamp<std::int64_t>(*n, INT_MIN, INT_MAX));
  }
  Expected<std::vector<DialogFilter>, std::string> filters(const Value& o) const {
    std::vector<DialogFilter> out;
    const Value* v = find(o, "filters");
    if (!v) return out;
    if (v->type != Value::Type::Array) return unexpected(invalid("filters", "a sequence"));
    for (const Value& f : v->items) {
      DialogFilter filter;
      const Value* name = find(f, "name");
      const Value* exts = find(f, "extensions");
      if (!name || name->type != Value::Type::String || !exts || exts->type != Value::Type::Array)
        return unexpected(invalid("filters", "filters with a name and a list of extensions"));
      filter.name = name->string;
      for (const Value& e : exts->items) {
        if (e.type != Value::Type::String) return unexpected(invalid("filters", "extensions as strings"));
        filter.extensions.push_back(e.string);
      }
      out.push_back(std::move(filter));
    }
    return out;
  }
};

Reply from(Expected<Json, std::string> r) {
  if (!r) return unexpected(Rejection::text(std::move(r).error()));
  return answer(*r);
}
Reply from(Expected<void, std::string> r) {
  if (!r) return unexpected(Rejection::text(std::move(r).error()));
  return answer(nullptr);
}
Reply refuse(std::string text) { return unexpected(Rejection::text(std::move(text))); }

std::atomic<std::uint64_t> g_next_listener{1};

Reply run(const AppContext& context, ShellHost& host, std::string_view command, const Value& args,
          const Caller& caller) {
  Decoder d{command};
  Value empty;
  empty.type = Value::Type::Object;
  const Value* options_ptr = Decoder::find(args, "options");
  const Value& options = options_ptr ? *options_ptr : empty;

  if (command == "plugin:dialog|open") {
    OpenDialogOptions o;
    auto multiple = d.flag(options, "multiple");
    auto directory = d.flag(options, "directory");
    auto filters = d.filters(options);
    auto title = d.opt_text(options, "title");
    auto default_path = d.opt_text(options, "defaultPath");
    for (const std::string* e : {multiple ? nullptr : &multiple.error(), directory ? nullptr : &directory.error(),
                                 filters ? nullptr : &filters.error(), title ? nullptr : &title.error(),
                                 default_path ? nullptr : &default_path.error()})
      if (e) return refuse(*e);
    o.multiple = *multiple;
    o.directory = *directory;
    o.filters = std::move(*filters);
    o.title = *title;
    o.default_path = *default_path;
    return from(host.dialog_open(o));
  }
  if (command == "plugin:dialog|save") {
    SaveDialogOptions o;
    auto filters = d.filters(options);
    auto title = d.opt_text(options, "title");
    auto default_path = d.opt_text(options, "defaultPath");
    for (const std::string* e :
         {filters ? nullptr : &filters.error(), title ? nullptr : &title.error(), default_path ? nullptr : &default_path.error()})
      if (e) return refuse(*e);
    o.filters = std::move(*filters);
    o.title = *title;
    o.default_path = *default_path;
    return from(host.dialog_save(o));
  }
  if (command == "plugin:dialog|message") {
    MessageDialogOptions o;
    auto message = d.text(args, "message");
    auto title = d.opt_text(args, "title");
    auto kind = d.opt_text(args, "kind");
    for (const std::string* e : {message ? nullptr : &message.error(), title ? nullptr : &title.error(),
                                 kind ? nullptr : &kind.error()})
      if (e) return refuse(*e);
    o.message = *message;
    o.title = *title;
    o.kind = *kind;
    return from(host.dialog_message(o));
  }
  if (command == "plugin:opener|open_url") {
    auto url = d.text(args, "url");
    if (!url) return refuse(url.error());
    if (!opener_url_allowed(context, command, *url, caller))
      return refuse(fmt::format("Not allowed to open url {}", *url));
    return from(host.open_url(*url));
  }
  if (command == "plugin:opener|open_path" || command == "plugin:opener|reveal_item_in_dir") {
    auto path = d.text(args, "path");
    if (!path) return refuse(path.error());
    if (!opener_path_allowed(context, command, *path, caller))
      return refuse(fmt::format("Not allowed to open path {}", *path));
    return from(command == "plugin:opener|open_path" ? host.open_path(*path) : host.reveal(*path));
  }
  if (command == "plugin:process|restart") {
    return from(host.restart());
  }
  if (command == "plugin:process|exit") {
    auto code = d.integer(args, "code", 0);
    if (!code) return refuse(code.error());
    host.exit(*code);
    return answer(nullptr);
  }
  if (command == "plugin:event|listen") {
    auto event = d.text(args, "event");
    if (!event) return refuse(event.error());
    return answer(g_next_listener.fetch_add(1));
  }
  if (command == "plugin:event|unlisten") {
    auto event = d.text(args, "event");
    if (!event) return refuse(event.error());
    return answer(nullptr);
  }
  if (command == "plugin:log|log") {
    auto message = d.text(args, "message");
    if (!message) return refuse(message.error());
    auto requested = d.integer(args, "level", 3);
    if (!requested) return refuse(requested.error());
    const int level = std::clamp(*requested, 1, 5);
    log::at(static_cast<log::Level>(level), kPageTarget, "{}", *message);
    return answer(nullptr);
  }
  if (command == "plugin:app|version") return answer(context.package.version.text());
  if (command == "plugin:app|name") return answer(context.package.name);
  if (command == "plugin:app|identifier") return answer(context.identifier);
  return refuse(not_available_text(command));
}

}  // namespace

bool is_shell_command(std::string_view name) { return name.starts_with("plugin:"); }

std::string not_allowed_text(std::string_view command) {
  return fmt::format("{} not allowed by the permission list", command);
}
std::string not_available_text(std::string_view command) {
  return fmt::format("{} is not available in this build.", command);
}

Reply invoke_shell_command(const AppContext& context, ShellHost& host, std::string_view command, const Value& args,
                           const Caller& caller) {
  if (!context.permissions.allows(command, caller)) return refuse(not_allowed_text(command));
  if (args.type != Value::Type::Object)
    return refuse(fmt::format("invalid args for command `{}`: expected a JSON object", command));
  return run(context, host, command, args, caller);
}

Reply invoke_shell_command(const AppContext& context, ShellHost& host, std::string_view command,
                           std::string_view args_json, const Caller& caller) {
  if (!context.permissions.allows(command, caller)) return refuse(not_allowed_text(command));
  auto args = core::json::parse(args_json.empty() ? std::string_view("{}") : args_json);
  if (!args)
    return refuse(fmt::format("invalid args for command `{}`: expected a JSON object ({})", command, args.error()));
  return invoke_shell_command(context, host, command, *args, caller);
}

}  // namespace vk::app
