/*
 * Builds job errors and converts them into command errors. display_message gives a fixed text for
 * Cancelled and Busy and the stored message for Failed. to_command_error adds the matching code
 * and keeps the technical detail only for Failed. Both JSON forms write the same three members,
 * with technical written as null when absent.
 */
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
  // Reached only for Failed, whose own message is the display text.
  return error.message;
}

CommandError to_command_error(JobError error) {
  CommandError out;
  out.message = display_message(error);
  switch (error.kind) {
    case JobError::Kind::Failed:
      out.code = "failed";
      // Technical text on a Cancelled or Busy error is dropped; only Failed carries it across.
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

json::Json command_error_json(const CommandError& e) {
  json::Json v = json::Json::object();
  v["message"] = e.message;
  v["code"] = e.code;
  // An absent technical is written as null rather than left out, so both forms always hold all
  // three members.
  v["technical"] = e.technical ? json::Json(*e.technical) : json::Json(nullptr);
  return v;
}

nlohmann::json command_error_value(const CommandError& e) { return nlohmann::json(command_error_json(e)); }

}  // namespace vk::core
