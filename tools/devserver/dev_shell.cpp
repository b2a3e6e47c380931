/*
 * Stands in for the native shell services: open and save dialogs pop answers a test queued, while
 * message, opener and process calls only append {"cmd", "args"} entries to a log the test reads
 * back. One mutex guards both the queue and the log, since requests may arrive on several threads.
 * Commands enter through invoke, which passes this shell as the host to the common shell command
 * dispatcher.
 */
#include "dev_shell.hpp"

namespace vk::devserver {

using core::json::Json;

void DevShell::queue_dialog_answer(Json answer) {
  std::lock_guard lock(mu_);
  dialog_answers_.push_back(std::move(answer));
}

Json DevShell::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

app::Reply DevShell::invoke(std::string_view cmd, const core::json::Value& args) {
  return app::invoke_shell_command(context_, *this, cmd, args);
}

Json DevShell::next_dialog_answer() {
  std::lock_guard lock(mu_);
  if (dialog_answers_.empty()) return nullptr;  // as if the user cancelled
  Json answer = std::move(dialog_answers_.front());
  dialog_answers_.pop_front();
  return answer;
}

void DevShell::record(std::string_view cmd, Json args) {
  std::lock_guard lock(mu_);
  calls_.push_back(Json{{"cmd", std::string(cmd)}, {"args", std::move(args)}});
}

// Open and save dialogs draw from one queue, so a test queues answers in the order the page opens
// dialogs, whichever kind they are.
Expected<Json, std::string> DevShell::dialog_open(const app::OpenDialogOptions&) { return next_dialog_answer(); }

Expected<Json, std::string> DevShell::dialog_save(const app::SaveDialogOptions&) { return next_dialog_answer(); }

Expected<void, std::string> DevShell::dialog_message(const app::MessageDialogOptions& options) {
  Json args = {{"message", options.message}};
  // Title and kind appear in the recorded args only when they are set.
  if (options.title) args["title"] = *options.title;
  if (options.kind) args["kind"] = *options.kind;
  record("plugin:dialog|message", std::move(args));
  return {};
}

Expected<void, std::string> DevShell::open_url(const std::string& url) {
  record("plugin:opener|open_url", Json{{"url", url}});
  return {};
}

Expected<void, std::string> DevShell::open_path(const std::string& path) {
  record("plugin:opener|open_path", Json{{"path", path}});
  return {};
}

Expected<void, std::string> DevShell::reveal(const std::string& path) {
  record("plugin:opener|reveal_item_in_dir", Json{{"path", path}});
  return {};
}

Expected<void, std::string> DevShell::restart() {
  record("plugin:process|restart", Json::object());
  return {};
}

// Only recorded: the process keeps running.
void DevShell::exit(int code) { record("plugin:process|exit", Json{{"code", code}}); }

}  // namespace vk::devserver
