#include "core/error.hpp"

namespace vk::core {

JobError JobError::failed(std::string message) { return {Kind::Failed, std::move(message), std::nullopt}; }
JobError JobError::failed_with_technical(std::string message, std::string technical) {
  return {Kind::Failed, std::move(message), std::move(technical)};
}
JobError JobError::cancelled() { return {Kind::Cancelled, {}, std::nullopt}; }
JobError JobError::busy() { return {Kind::Busy, {}, std::nullopt}; }

std::string display_message(const JobError& error) {
  switch (error.kind) {
    case JobError::Kind::Cancelled: return "Export cancelled.";
    case JobError::Kind::Busy: return "Another export is already running.";
    case JobError::Kind::Failed: break;
  }
  return error.message;
}

CommandError to_command_error(JobError error) {
  CommandError out;
  out.message = display_message(error);
  switch (error.kind) {
    case JobError::Kind::Failed:
      out.code = "failed";
      out.technical = std::move(error.technical);
      break;
    case JobError::Kind::Cancelled: out.code = "cancelled"; break;
    case JobError::Kind::Busy: out.code = "busy"; break;
  }
  return out;
}

CommandError command_error_failed(std::string message, std::optional<std::string> technical) {
  return {std::move(message), "failed", std::move(technical)};
}

nlohmann::json command_error_value(const CommandError& e) {
  // nlohmann::json keeps object members ordered by key bytes: code, message, technical.
  nlohmann::json v = nlohmann::json::object();
  v["message"] = e.message;
  v["code"] = e.code;
  v["technical"] = e.technical ? nlohmann::json(*e.technical) : nlohmann::json(nullptr);
  return v;
}

void append_command_error_compact(std::string& out, const CommandError& e) {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["message"] = e.message;
  v["code"] = e.code;
  v["technical"] = e.technical ? nlohmann::ordered_json(*e.technical) : nlohmann::ordered_json(nullptr);
  out += v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vk::core
