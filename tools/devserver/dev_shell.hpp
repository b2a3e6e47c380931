#pragma once
// The shell services as the devserver offers them to a page in a browser: the same command
// names, permission list and scopes as the window (app::invoke_shell_command), but nothing native
// happens. Dialogs are answered from a queue that a test fills; opener, process and message calls
// are recorded for the test to read instead of acting.
#include <deque>
#include <mutex>
#include <string_view>

#include "app/context.hpp"
#include "app/shell_services.hpp"

namespace vk::devserver {

class DevShell : public app::ShellHost {
 public:
  // Keeps a reference to `context`, which must outlive this shell (the server holds both, the
  // context declared first).
  explicit DevShell(const app::AppContext& context) : context_(context) {}

  // Queues the answer of the next open or save dialog: a path, a list of paths, or null.
  void queue_dialog_answer(core::json::Json answer);
  // Every recorded call so far, oldest first: [{"cmd": …, "args": …}].
  core::json::Json calls() const;

  // Serves one shell command call; `args` is the page's JSON object of arguments.
  app::Reply invoke(std::string_view cmd, const core::json::Value& args);

  Expected<core::json::Json, std::string> dialog_open(const app::OpenDialogOptions& options) override;
  Expected<core::json::Json, std::string> dialog_save(const app::SaveDialogOptions& options) override;
  Expected<void, std::string> dialog_message(const app::MessageDialogOptions& options) override;
  Expected<void, std::string> open_url(const std::string& url) override;
  Expected<void, std::string> open_path(const std::string& path) override;
  Expected<void, std::string> reveal(const std::string& path) override;
  Expected<void, std::string> restart() override;
  void exit(int code) override;

 private:
  core::json::Json next_dialog_answer();
  void record(std::string_view cmd, core::json::Json args);

  const app::AppContext& context_;
  mutable std::mutex mu_;
  std::deque<core::json::Json> dialog_answers_;
  core::json::Json calls_ = core::json::Json::array();
};

}  // namespace vk::devserver
