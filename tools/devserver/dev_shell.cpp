#include "dev_shell.hpp"

#include <array>

#include "core/log.hpp"

namespace vk::devserver {
namespace {

constexpr std::string_view kTarget = "vola_kesti_lib::devserver";

// The schemes the opener may hand to the system; everything else (file:, javascript:, custom
// handlers) could run or open something the page was never meant to reach.
bool external_url(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kAllowed = {"mailto:", "tel:", "http://", "https://"};
  for (auto prefix : kAllowed)
    if (url.substr(0, prefix.size()) == prefix) return true;
  return false;
}

}  // namespace

void DevShell::queue_dialog_answer(nlohmann::json answer) {
  std::lock_guard lock(mu_);
  dialog_answers_.push_back(std::move(answer));
}

core::json::Json DevShell::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

nlohmann::json DevShell::next_dialog_answer() {
  std::lock_guard lock(mu_);
  if (dialog_answers_.empty()) return nullptr;  // as if the user cancelled
  nlohmann::json answer = std::move(dialog_answers_.front());
  dialog_answers_.pop_front();
  return answer;
}

void DevShell::record(std::string_view cmd, const core::json::Value& args) {
  std::lock_guard lock(mu_);
  calls_.push_back({{"cmd", std::string(cmd)}, {"args", args.to_json()}});
}

app::Reply DevShell::invoke(std::string_view cmd, const core::json::Value& args) {
  app::Args a{std::string(cmd), &args};
  if (cmd == "plugin:dialog|open" || cmd == "plugin:dialog|save") return next_dialog_answer().dump();
  if (cmd == "plugin:dialog|message") {
    record(cmd, args);
    return std::string("null");
  }
  if (cmd == "plugin:opener|open_url") {
    auto url = a.text("url");
    if (!url) return unexpected(url.error());
    if (!external_url(*url)) return unexpected(app::Rejection::text("Not allowed to open url " + *url));
    record(cmd, args);
    return std::string("null");
  }
  if (cmd == "plugin:opener|open_path" || cmd == "plugin:opener|reveal_item_in_dir") {
    auto path = a.text("path");
    if (!path) return unexpected(path.error());
    record(cmd, args);
    return std::string("null");
  }
  if (cmd == "plugin:process|restart" || cmd == "plugin:process|exit") {
    record(cmd, args);
    return std::string("null");
  }
  if (cmd == "plugin:event|listen") {
    std::lock_guard lock(mu_);
    return std::to_string(next_listener_++);
  }
  if (cmd == "plugin:event|unlisten") return std::string("null");
  if (cmd == "plugin:log|log") {
    auto message = a.text("message");
    if (!message) return unexpected(message.error());
    const core::json::Value* level = args.find("level");
    int n = level && level->is_number() ? static_cast<int>(level->to_json().get<double>()) : 3;
    log::write(static_cast<log::Level>(std::clamp(n, 1, 5)), kTarget, *message);
    return std::string("null");
  }
  return unexpected(app::Rejection::text(std::string(cmd) + " not allowed by the permission list"));
}

}  // namespace vk::devserver
