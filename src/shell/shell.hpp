#pragma once
// The window: a GTK window holding the web view that shows the embedded page, and the bridge
// between the page and the backend.
//
// Page → backend: window.webkit.messageHandlers.vk.postMessage(JSON.stringify({id, load, cmd,
// args: JSON.stringify(args)})), where `load` is a token the page draws once per page load.
// Own commands go to the command table, shell services ("plugin:…") to invoke_shell_command.
// Backend → page, always on the main thread: window.__VK__.resolve(id, ok, value, load) for
// answers and window.__VK__.event(name, payload) for every emitted event.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "app/context.hpp"
#include "core/expected.hpp"
#include "core/json.hpp"

namespace vk::shell {

class Shell {
 public:
  Shell();
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Any thread: hands the event to the main loop, which passes it to the page. Events before the
  // page exists are dropped.
  void emit(std::string_view event, const core::json::Json& payload);

  // Main thread: starts GTK. The error text when there is no display or GTK cannot start. The
  // shell keeps pointers to `context` and `table`: both must outlive it.
  Expected<void, std::string> build(const app::AppContext& context, const app::CommandTable& table);

  // Main thread: once the loop runs, creates the window `main`, loads the start page and calls
  // `setup_hook`. Never returns: closing the window ends the process with code 0, the process
  // service with the code it is given.
  [[noreturn]] void run(std::function<void()> setup_hook);

  struct Impl;  // the window's state, shared with its GTK callbacks

 private:
  std::unique_ptr<Impl> impl_;
};

// Ends the process with `code` after the log has been written out; threads still running are not
// waited for, but the hook set with `set_before_exit` runs first (once).
[[noreturn]] void end_process(int code);
void set_before_exit(std::function<void()> hook);

}  // namespace vk::shell
