#pragma once
// The shell services as the devserver offers them to a page in a browser: the same command
// names as the window ("plugin:<service>|<command>"), but nothing native happens. Dialog calls
// are answered from a queue that a test fills; opener and process calls are recorded for the test
// to read instead of acting.
#include <deque>
#include <mutex>
#include <string_view>

#include "app/command_table.hpp"
#include "core/json.hpp"

namespace vk::devserver {

class DevShell {
 public:
  // Queues the answer of the next open or save dialog: a path, a list of paths, or null.
  void queue_dialog_answer(nlohmann::json answer);
  // Every recorded call so far, oldest first: [{"cmd": …, "args": …}].
  core::json::Json calls() const;

  // Serves one shell command call with its JSON object of arguments.
  app::Reply invoke(std::string_view cmd, const core::json::Value& args);

 private:
  nlohmann::json next_dialog_answer();
  void record(std::string_view cmd, const core::json::Value& args);

  mutable std::mutex mu_;
  std::deque<nlohmann::json> dialog_answers_;
  core::json::Json calls_ = core::json::Json::array();
  std::uint64_t next_listener_ = 1;
};

}  // namespace vk::devserver
