#pragma once
// The command table: the one road from the page into the backend. `invoke` picks a command by
// its exact name, decodes its arguments, runs the body on the calling thread or as a task on the
// runtime, and answers exactly once: compact JSON text, or a rejection (a CommandError value or a
// plain text).
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace vk::media {
class ProcessManager;
}
namespace vk::updater {
class PendingUpdate;
}

namespace vk::app {

// A rejection: a JSON string for plain text, an object for a CommandError.
struct Rejection {
  nlohmann::json value;
  static Rejection text(std::string message) { return {nlohmann::json(std::move(message))}; }
  static Rejection command(const core::CommandError& e) { return {core::command_error_value(e)}; }
  static Rejection job(core::JobError e) { return command(core::to_command_error(std::move(e))); }
};

// The answer of a call: compact JSON text, or a rejection.
using Reply = Expected<std::string, Rejection>;
inline Reply answer(const core::json::Json& value) { return core::json::compact(value); }

// Arguments supplied by the shell, never read from the page's object.
struct Injected {
  std::shared_ptr<core::AppHandle> app;
  std::shared_ptr<media::ProcessManager> manager;
  std::shared_ptr<updater::PendingUpdate> pending;
};

// The page's argument object of one call. Each getter answers the value or the plain-text
// argument error that names the key and the command.
class Args {
 public:
  Args(std::string command, const core::json::Value* object) : command_(std::move(command)), object_(object) {}
  const std::string& command() const { return command_; }

  Expected<std::string, Rejection> text(std::string_view key) const;
  Expected<double, Rejection> number(std::string_view key) const;
  Expected<bool, Rejection> boolean(std::string_view key) const;
  Expected<std::optional<std::string>, Rejection> text_or_null(std::string_view key) const;
  // A record argument decoded by `decode` (json::Value → json::Decoded<T>).
  template <class T, class F>
  Expected<T, Rejection> record(std::string_view key, F&& decode) const {
    const core::json::Value* v = member(key);
    if (!v) return unexpected(missing(key));
    core::json::Decoded<T> d = decode(*v);
    if (!d) return unexpected(invalid(key, d.error().text()));
    return std::move(d).value();
  }
  // An argument that may be absent: absent or null give no value, anything else is decoded by
  // `decode` (json::Value → json::Decoded<T>).
  template <class T, class F>
  Expected<std::optional<T>, Rejection> optional(std::string_view key, F&& decode) const {
    const core::json::Value* v = member(key);
    if (!v || v->is_null()) return std::optional<T>();
    core::json::Decoded<T> d = decode(*v);
    if (!d) return unexpected(invalid(key, d.error().message));
    return std::optional<T>(std::move(d).value());
  }

  const core::json::Value* member(std::string_view key) const;
  Rejection missing(std::string_view key) const;
  Rejection invalid(std::string_view key, const std::string& reason) const;

 private:
  std::string command_;
  const core::json::Value* object_;
};

// Sync: runs on the calling thread and answers before invoke returns. Task: a task on the runtime
// that answers when it ends; several may run at once. InOrder: also off the calling thread, but one
// at a time, each after every earlier InOrder call has answered: the changes of the data files.
// Such a change may wait seconds for another running copy's lock, and run on the calling thread
// (the window's main loop) it would hold up every other command and the page meanwhile; in one
// line of their own, two changes the page sends one after the other still apply in that order.
enum class Kind { Sync, Task, InOrder };
using Body = std::function<Reply(const Injected&, const Args&)>;

class CommandTable {
 public:
  CommandTable(Injected injected, core::TaskRuntime& runtime)
      : injected_(std::move(injected)), runtime_(runtime), in_order_(runtime) {}

  void add(std::string name, Kind kind, Body body);
  bool contains(std::string_view name) const;

  // invoke_handler. `args` is the page's object of arguments as the strict reader read it; it
  // moves into the call, which a task keeps until it answers. Answers false (and never calls
  // `respond`) when no command has this exact name; otherwise calls `respond` exactly once, on
  // this thread for a synchronous command, on a runtime worker for the others.
  bool invoke(std::string_view name, core::json::Value args, std::function<void(Reply)> respond) const;
  // The same from the arguments' JSON text (empty: no arguments). A text the strict reader
  // refuses is the call's argument error, answered on this thread.
  bool invoke(std::string_view name, std::string_view args_json, std::function<void(Reply)> respond) const;

  const Injected& injected() const { return injected_; }

 private:
  struct Entry {
    Kind kind;
    Body body;
  };
  Injected injected_;
  core::TaskRuntime& runtime_;
  mutable core::Strand in_order_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The shell's text for a name that is not in the table.
std::string not_found_text(std::string_view name);

// The argument error of a whole call, whose arguments are not JSON or not an object: a plain
// text naming the command and the reason.
Rejection invalid_args(std::string_view command, std::string_view reason);
Rejection not_an_object(std::string_view command);
// The most values that a call's arguments may hold. Each value read costs a tree node (about
// 120 bytes) however short its text, so 8 MiB of zeros would cost over half a gigabyte. The largest
// call is a batch: three values of its own and seven for each video (the request and its six
// members), so a queue of up to 14,285 videos passes and a longer one is refused as a whole.
inline constexpr std::size_t kMaxArgValues = 100'000;

// A call's arguments read from their JSON text (empty: no arguments) by the strict reader, at most
// kMaxArgValues values; a text it refuses is the call's argument error.
Expected<core::json::Value, Rejection> read_args(std::string_view command, std::string_view args_json);

}  // namespace vk::app
