#pragma once
// The error value of the program's own operations (JobError) and the record with which a failing
// command rejects a call (CommandError), with its two JSON forms.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace vk::core {

struct JobError {
  enum class Kind { Failed, Cancelled, Busy };
  Kind kind = Kind::Failed;
  std::string message;                   // Failed only
  std::optional<std::string> technical;  // Failed only; present-but-empty stays present

  static JobError failed(std::string message);
  static JobError failed_with_technical(std::string message, std::string technical);
  static JobError cancelled();
  static JobError busy();
  bool operator==(const JobError&) const = default;
};

template <class T>
using JobResult = Expected<T, JobError>;

// "Export cancelled.", "Another export is already running." or the Failed message.
std::string display_message(const JobError& error);

struct CommandError {
  std::string message;
  std::string code;  // "failed", "cancelled" or "busy"
  std::optional<std::string> technical;
  bool operator==(const CommandError&) const = default;
};

CommandError to_command_error(JobError error);
// A Failed CommandError built directly (validation or opener failures).
CommandError command_error_failed(std::string message, std::optional<std::string> technical = std::nullopt);

// The record in its own member order, message, code, technical (null when absent, never left
// out): the `error` of a batch item, written compact ({"message":…,"code":…,"technical":…}).
json::Json command_error_json(const CommandError& error);
// Value form: the same members in a generic JSON object, which orders them by the bytes of their
// keys (code, message, technical) — the rejection value of a command call.
nlohmann::json command_error_value(const CommandError& error);

}  // namespace vk::core
