/*
 * Serves the page's "plugin:" calls. Each call is first checked against the permission list, its
 * arguments must be a JSON object, and its exact command name picks a handler from a fixed table.
 * A handler decodes its arguments through Args and answers with the first failing argument in its
 * own order. It checks URLs and paths against the opener scopes, then asks the ShellHost to act
 * and turns the host's result into a Reply. The listener counter is the only state kept between
 * calls.
 */
#include "app/shell_services.hpp"

#include <atomic>
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "core/log.hpp"

namespace vk::app {
namespace {
using core::json::Json;
using core::json::Value;

// Log target for the messages the page sends through plugin:log|log.
constexpr std::string_view kPageTarget = "webview";

// A host failure becomes a plain-text rejection, a success becomes the JSON answer, and the void
// overload below answers null.
Reply from(Expected<Json, std::string> r) {
  if (!r) return unexpected(Rejection::text(std::move(r).error()));
  return answer(*r);
}
Reply from(Expected<void, std::string> r) {
  if (!r) return unexpected(Rejection::text(std::move(r).error()));
  return answer(nullptr);
}
Reply refuse(std::string text) { return unexpected(Rejection::text(std::move(text))); }

// The first argument error of the decoded arguments, in the order given: every argument is
// decoded, the first that failed answers the call.
template <class... Decoded>
std::optional<Rejection> first_error(const Decoded&... decoded) {
  // All arguments are decoded before this runs; only the first failure counts.
  std::optional<Rejection> error;
  ((error || decoded ? void() : void(error = decoded.error())), ...);
  return error;
}

// ---- argument decoding: every argument of the services is read here --------------------------

// The dialogs' options come as the member `options`; missing, null or not an object, every
// option keeps its default.
Args options_of(const Args& args) { return Args(args.command(), args.member("options")); }

// A filter must be an object with a string "name" and an array "extensions". A non-string
// extension fails with the list reader's own error, such as "invalid type: integer `1`, expected a
// string".
core::json::Decoded<DialogFilter> decode_filter(const Value& v) {
  const Value* name = v.type == Value::Type::Object ? v.find("name") : nullptr;
  const Value* exts = v.type == Value::Type::Object ? v.find("extensions") : nullptr;
  if (!name || name->type != Value::Type::String || !exts || exts->type != Value::Type::Array)
    return unexpected(core::json::invalid_type(v, "a filter with a name and a list of extensions"));
  auto extensions = core::json::as_list<std::string>(*exts, core::json::as_string);
  if (!extensions) return unexpected(std::move(extensions).error());
  return DialogFilter{name->string, std::move(extensions).value()};
}
core::json::Decoded<std::vector<DialogFilter>> decode_filters(const Value& v) {
  return core::json::as_list<DialogFilter>(v, decode_filter);
}

// The options both file dialogs share.
struct FileDialogOptions {
  std::vector<DialogFilter> filters;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
};
Expected<FileDialogOptions, Rejection> file_dialog_options(const Args& options) {
  // Missing or null filters become an empty list through value_or below, not an error.
  auto filters = options.optional<std::vector<DialogFilter>>("filters", decode_filters);
  auto title = options.text_or_null("title");
  auto default_path = options.text_or_null("defaultPath");
  if (auto e = first_error(filters, title, default_path)) return unexpected(std::move(*e));
  // title and default_path stay optional: absent or null keeps them empty for the host to choose.
  return FileDialogOptions{std::move(*filters).value_or(std::vector<DialogFilter>{}), *title, *default_path};
}

Expected<OpenDialogOptions, Rejection> open_dialog_options(const Args& args) {
  const Args options = options_of(args);
  auto multiple = options.optional<bool>("multiple", core::json::as_bool);
  auto directory = options.optional<bool>("directory", core::json::as_bool);
  auto common = file_dialog_options(options);
  // The order of errors is multiple, directory, then the shared options' own order (filters,
  // title, defaultPath). So a bad filter is named before a bad title.
  if (auto e = first_error(multiple, directory, common)) return unexpected(std::move(*e));
  return OpenDialogOptions{multiple->value_or(false), directory->value_or(false), std::move(common->filters),
                           common->title, common->default_path};
}

Expected<SaveDialogOptions, Rejection> save_dialog_options(const Args& args) {
  auto common = file_dialog_options(options_of(args));
  if (!common) return unexpected(std::move(common).error());
  return SaveDialogOptions{std::move(common->filters), common->title, common->default_path};
}

// Unlike the file dialogs, the message dialog reads its keys from the top-level arguments, not
// from "options"; "message" is required.
Expected<MessageDialogOptions, Rejection> message_dialog_options(const Args& args) {
  auto message = args.text("message");
  auto title = args.text_or_null("title");
  auto kind = args.text_or_null("kind");
  if (auto e = first_error(message, title, kind)) return unexpected(std::move(*e));
  return MessageDialogOptions{*message, *title, *kind};
}

// An optional whole number, clamped to an int; `fallback` when absent or null.
Expected<int, Rejection> integer_or(const Args& args, std::string_view key, int fallback) {
  auto n = args.optional<std::int64_t>(key, core::json::as_i64);
  if (!n) return unexpected(std::move(n).error());
  return n->has_value() ? static_cast<int>(std::clamp<std::int64_t>(**n, INT_MIN, INT_MAX)) : fallback;
}

// ---- the services -----------------------------------------------------------------------------

struct Call {
  const AppContext& context;
  ShellHost& host;
  const Args& args;
  const Caller& caller;
  std::string_view command() const { return args.command(); }
};
using Handler = Reply (*)(const Call&);

// A decoding failure answers at once without calling `act`; otherwise act's Expected result is
// turned into the Reply by `from`.
template <class Options, class Act>
Reply with_options(Expected<Options, Rejection> options, Act act) {
  if (!options) return unexpected(std::move(options).error());
  return from(act(*options));
}

// The URL is checked against the opener scope, with the command name and caller, before the host
// is asked. The refusal text repeats the URL.
Reply open_url(const Call& c) {
  auto url = c.args.text("url");
  if (!url) return unexpected(std::move(url).error());
  if (!opener_url_allowed(c.context, c.command(), *url, c.caller))
    return refuse(fmt::format("Not allowed to open url {}", *url));
  return from(c.host.open_url(*url));
}

// open_path and reveal_item_in_dir: a path inside the opener's scopes, handed to `act`.
template <Expected<void, std::string> (ShellHost::*act)(const std::string&)>
Reply with_path(const Call& c) {
  // The same checks as open_url, but for a path; the template parameter selects which host member
  // is called.
  auto path = c.args.text("path");
  if (!path) return unexpected(std::move(path).error());
  if (!opener_path_allowed(c.context, c.command(), *path, c.caller))
    return refuse(fmt::format("Not allowed to open path {}", *path));
  return from((c.host.*act)(*path));
}

// "code" defaults to 0 and is clamped to an int. The null answer is only produced if the host's
// exit returns.
Reply exit_process(const Call& c) {
  auto code = integer_or(c.args, "code", 0);
  if (!code) return unexpected(std::move(code).error());
  c.host.exit(*code);
  return answer(nullptr);
}

// Shared by all callers. The atomic counter gives concurrent listen calls distinct ids, starting
// at 1 and never reused in this process.
std::atomic<std::uint64_t> g_next_listener{1};

Reply listen(const Call& c) {
  auto event = c.args.text("event");
  if (!event) return unexpected(std::move(event).error());
  // fetch_add returns the value before the increment, so the first listen answers 1 and the second
  // answers 2. No listener is recorded.
  return answer(g_next_listener.fetch_add(1));
}

// Only "event" is required; "eventId" is never read and nothing is removed.
Reply unlisten(const Call& c) {
  auto event = c.args.text("event");
  if (!event) return unexpected(std::move(event).error());
  return answer(nullptr);
}

Reply page_log(const Call& c) {
  auto message = c.args.text("message");
  auto requested = integer_or(c.args, "level", 3);
  if (auto e = first_error(message, requested)) return unexpected(std::move(*e));
  // Level defaults to 3 and is clamped into 1..5 before the cast, so 0 logs at level 1 and 9 at
  // level 5.
  const int level = std::clamp(*requested, 1, 5);
  log::at(static_cast<log::Level>(level), kPageTarget, "{}", *message);
  return answer(nullptr);
}

// Built once, on first use, as a function-local static. std::less<> lets find() take the
// string_view command without building a string. Names match exactly, including case.
const std::map<std::string_view, Handler, std::less<>>& handlers() {
  static const std::map<std::string_view, Handler, std::less<>> table{
      {"plugin:dialog|open",
       [](const Call& c) {
         return with_options(open_dialog_options(c.args), [&](const auto& o) { return c.host.dialog_open(o); });
       }},
      {"plugin:dialog|save",
       [](const Call& c) {
         return with_options(save_dialog_options(c.args), [&](const auto& o) { return c.host.dialog_save(o); });
       }},
      {"plugin:dialog|message",
       [](const Call& c) {
         return with_options(message_dialog_options(c.args), [&](const auto& o) { return c.host.dialog_message(o); });
       }},
      {"plugin:opener|open_url", open_url},
      {"plugin:opener|open_path", with_path<&ShellHost::open_path>},
      {"plugin:opener|reveal_item_in_dir", with_path<&ShellHost::reveal>},
      {"plugin:process|restart", [](const Call& c) { return from(c.host.restart()); }},
      {"plugin:process|exit", exit_process},
      {"plugin:event|listen", listen},
      {"plugin:event|unlisten", unlisten},
      {"plugin:log|log", page_log},
      {"plugin:app|version", [](const Call& c) { return answer(c.context.package.version.text()); }},
      {"plugin:app|name", [](const Call& c) { return answer(c.context.package.name); }},
      {"plugin:app|identifier", [](const Call& c) { return answer(c.context.identifier); }},
  };
  return table;
}

}  // namespace

// Only the prefix is tested; whether the service exists is decided by the handler table.
bool is_shell_command(std::string_view name) { return name.starts_with("plugin:"); }

std::string not_allowed_text(std::string_view command) {
  return fmt::format("{} not allowed by the permission list", command);
}
std::string not_available_text(std::string_view command) {
  return fmt::format("{} is not available in this build.", command);
}

Reply invoke_shell_command(const AppContext& context, ShellHost& host, std::string_view command, const Value& args,
                           const Caller& caller) {
  // Permission comes before the argument check and the table lookup. A command outside the list is
  // refused even with bad arguments, while a listed command with no handler gets the "not
  // available" text.
  if (!context.permissions.allows(command, caller)) return refuse(not_allowed_text(command));
  if (args.type != Value::Type::Object) return unexpected(not_an_object(command));
  auto handler = handlers().find(command);
  if (handler == handlers().end()) return refuse(not_available_text(command));
  // Args keeps a pointer to `args`, which outlives it here because both live until this call
  // returns.
  const Args decoder(std::string(command), &args);
  return handler->second(Call{context, host, decoder, caller});
}

Reply invoke_shell_command(const AppContext& context, ShellHost& host, std::string_view command,
                           std::string_view args_json, const Caller& caller) {
  // Permission is checked before the JSON text is parsed, so the arguments of a command outside
  // the list are never read.
  if (!context.permissions.allows(command, caller)) return refuse(not_allowed_text(command));
  auto args = read_args(command, args_json);
  if (!args) return unexpected(std::move(args).error());
  return invoke_shell_command(context, host, command, *args, caller);
}

}  // namespace vk::app
