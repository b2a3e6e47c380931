#include "app/shell_services.hpp"

#include <atomic>
#include <cmath>

#include <fmt/format.h>

#include "core/log.hpp"

namespace vk::app {
namespace {
using core::json::Json;
using nlohmann::json;

constexpr std::string_view kPageTarget = "webview";

// Decoding errors are plain texts naming the command and the key.
struct Decoder {
  std::string_view command;
  const json& object;

  std::string invalid(std::string_view key, std::string_view expected) const {
    return fmt::format("invalid args `{}` for command `{}`: expected {}", key, command, expected);
  }
  static const json* find(const json& o, std::string_view key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(std::string(key));
    return it == o.end() || it->is_null() ? nullptr : &*it;
  }
  Expected<std::optional<std::string>, std::string> opt_text(const json& o, std::string_view key) const {
    const json* v = find(o, key);
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return unexpected(invalid(key, "a string"));
    return std::optional<std::string>(v->get<std::string>());
  }
  Expected<std::string, std::string> text(const json& o, std::string_view key) const {
    auto v = opt_text(o, key);
    if (!v) return unexpected(v.error());
    if (!v->has_value()) return unexpected(fmt::format("command {} missing required key {}", command, key));
    return **v;
  }
  Expected<bool, std::string> flag(const json& o, std::string_view key) const {
    const json* v = find(o, key);
    if (!v) return false;
    if (!v->is_boolean()) return unexpected(invalid(key, "a boolean"));
    return v->get<bool>();
  }
  Expected<std::vector<DialogFilter>, std::string> filters(const json& o) const {
    std::vector<DialogFilter> out;
    const json* v = find(o, "filters");
    if (!v) return out;
    if (!v->is_array()) return unexpected(invalid("filters", "a sequence"));
    for (const json& f : *v) {
      DialogFilter filter;
      const json* name = find(f, "name");
      const json* exts = find(f, "extensions");
      if (!name || !name->is_string() || !exts || !exts->is_array())
        return unexpected(invalid("filters", "filters with a name and a list of extensions"));
      filter.name = name->get<std::string>();
      for (const json& e : *exts) {
        if (!e.is_string()) return unexpected(invalid("filters", "extensions as strings"));
        filter.extensions.push_back(e.get<std::string>());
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

Reply run(const AppContext& context, ShellHost& host, std::string_view command, const json& args,
          const Caller& caller) {
  Decoder d{command, args};
  const json empty = json::object();
  const json* options_ptr = Decoder::find(args, "options");
  const json& options = options_ptr ? *options_ptr : empty;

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
    int code = 0;
    if (const json* c = Decoder::find(args, "code")) {
      if (!c->is_number_integer()) return refuse(d.invalid("code", "an integer"));
      code = static_cast<int>(c->get<std::int64_t>());
    }
    host.exit(code);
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
    int level = 3;
    if (const json* l = Decoder::find(args, "level")) {
      if (!l->is_number_integer()) return refuse(d.invalid("level", "an integer"));
      level = static_cast<int>(l->get<std::int64_t>());
    }
    level = std::clamp(level, 1, 5);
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

Reply invoke_shell_command(const AppContext& context, ShellHost& host, std::string_view command,
                           std::string_view args_json, const Caller& caller) {
  if (!context.permissions.allows(command, caller)) return refuse(not_allowed_text(command));
  json args = args_json.empty() ? json::object() : json::parse(args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object())
    return refuse(fmt::format("invalid args for command `{}`: expected a JSON object", command));
  return run(context, host, command, args, caller);
}

}  // namespace vk::app
