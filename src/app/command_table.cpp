/*
 * Turns a named call from the page into one run of a registered body. The text overload of invoke
 * parses the arguments with the strict reader, and the value overload wraps the body in a closure
 * that owns the parsed tree. The entry's Kind then decides whether that closure runs at once, on
 * the runtime, or on the one-at-a-time strand. Inside the closure, Args gives the body typed
 * getters over the object, and every decoding failure or thrown exception becomes a Rejection
 * handed to respond.
 */
#include "app/command_table.hpp"

#include <fmt/format.h>

namespace vk::app {
using core::json::Value;

const Value* Args::member(std::string_view key) const {
  // A null pointer or a non-object value answers null here, so the required getters report every
  // key of such an argument set as missing, and optional gives no value.
  if (!object_ || object_->type != Value::Type::Object) return nullptr;
  return object_->find(key);
}

Rejection Args::missing(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

Rejection Args::invalid(std::string_view key, const std::string& reason) const {
  return Rejection::text(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

namespace {
template <class T, class F>
Expected<T, Rejection> typed(const Args& args, std::string_view key, F&& decode) {
  const Value* v = args.member(key);
  if (!v) return unexpected(args.missing(key));
  auto d = decode(*v);
  if (!d) return unexpected(args.invalid(key, d.error().message));
  return std::move(d).value();
}
}  // namespace

Expected<std::string, Rejection> Args::text(std::string_view key) const {
  return typed<std::string>(*this, key, core::json::as_string);
}
Expected<double, Rejection> Args::number(std::string_view key) const {
  return typed<double>(*this, key, core::json::as_f64);
}
Expected<bool, Rejection> Args::boolean(std::string_view key) const {
  return typed<bool>(*this, key, core::json::as_bool);
}
Expected<std::optional<std::string>, Rejection> Args::text_or_null(std::string_view key) const {
  // Goes through the optional template, so an absent key and an explicit null both give an empty
  // optional instead of a missing-key rejection.
  return optional<std::string>(key, core::json::as_string);
}

void CommandTable::add(std::string name, Kind kind, Body body) {
  // Adding the same name twice keeps only the later kind and body.
  entries_.insert_or_assign(std::move(name), Entry{kind, std::move(body)});
}

bool CommandTable::contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

Rejection invalid_args(std::string_view command, std::string_view reason) {
  return Rejection::text(fmt::format("invalid args for command `{}`: {}", command, reason));
}

Rejection not_an_object(std::string_view command) { return invalid_args(command, "expected a JSON object"); }

Expected<Value, Rejection> read_args(std::string_view command, std::string_view args_json) {
  // Empty text reads as "{}", so a call without arguments reaches its body with an empty object;
  // the value cap bounds how large the parse tree can grow.
  auto parsed = core::json::parse(args_json.empty() ? std::string_view("{}") : args_json, kMaxArgValues);
  if (!parsed) return unexpected(invalid_args(command, parsed.error()));
  return std::move(parsed).value();
}

bool CommandTable::invoke(std::string_view name, std::string_view args_json, std::function<void(Reply)> respond) const {
  // The name is checked before parsing, so an unknown command answers false without respond being
  // called, even when its argument text is not JSON.
  if (!contains(name)) return false;
  auto args = read_args(name, args_json);
  if (!args) {
    respond(unexpected(std::move(args).error()));
    return true;
  }
  return invoke(name, std::move(args).value(), std::move(respond));
}

bool CommandTable::invoke(std::string_view name, Value args, std::function<void(Reply)> respond) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  // The call owns its arguments: shared, so that handing the call on never copies the tree.
  auto call = [injected = injected_, body = entry.body, command = std::string(name),
               object = std::make_shared<const Value>(std::move(args)), respond = std::move(respond)]() {
    // Args only borrows the raw pointer; the shared_ptr captured by the closure keeps the tree
    // alive until the body has returned.
    Args args(command, object.get());
    Reply reply = [&]() -> Reply {
      try {
        // Any exception from the body becomes a plain-text rejection built by report_panic, so
        // respond is still called exactly once.
        return body(injected, args);
      } catch (...) {
        std::string payload = core::report_panic(std::current_exception());
        return unexpected(Rejection::text(payload));
      }
    }();
    respond(std::move(reply));
  };
  // Sync runs before invoke returns, while Task and InOrder only queue the closure; this is why
  // the closure holds its own copies of the body, the name and the injected values rather than
  // references into the table.
  switch (entry.kind) {
    case Kind::Sync: call(); break;
    case Kind::Task: runtime_.spawn(std::move(call)); break;
    case Kind::InOrder: in_order_.post(std::move(call)); break;
  }
  return true;
}

}  // namespace vk::app
