/*
 * Decodes an export request from a parsed JSON value and writes an export result back. Both
 * request forms first fill a table of six value pointers in field order. A shared conversion then
 * reads each slot in turn and returns the first error it meets.
 */
#include "media/records.hpp"

#include <array>

#include <fmt/format.h>

namespace vk::media {
namespace json = core::json;

namespace {
// This order fixes the slot indexes used below. The keys marked true are the ones a request may
// leave out.
constexpr std::array<json::Field, 6> kRequestFields = {{{"inputPath", false},
                                                        {"speed", false},
                                                        {"preservePitch", false},
                                                        {"outputDir", true},
                                                        {"jobIndex", true},
                                                        {"jobTotal", true}}};
// Values that the array form must hold; jobIndex and jobTotal may be left off its end.
constexpr std::size_t kRequiredInArray = 4;
}  // namespace

json::Decoded<ProcessRequest> decode_process_request(const json::Value& value) {
  std::vector<const json::Value*> slots;
  if (value.type == json::Value::Type::Array) {
    const std::size_t n = value.items.size();
    // Fewer than four values are refused with the full field count in the message; 3 values give
    // invalid length 3, expected … 6 elements.
    if (n < kRequiredInArray) {
      return unexpected(json::DecodeError{
          fmt::format("invalid length {}, expected struct ProcessRequest with {} elements", n, kRequestFields.size()),
          value.end});
    }
    if (n > kRequestFields.size()) return unexpected(json::DecodeError{"trailing characters", value.end});
    // Missing trailing values stay null slots, which the as_opt_ conversions read as absent.
    slots.assign(kRequestFields.size(), nullptr);
    for (std::size_t k = 0; k < n; ++k) slots[k] = &value.items[k];
  } else {
    // Errors from the object form (a missing or duplicate key, a wrong type) are passed on
    // unchanged.
    auto opened = json::open_record(value, "ProcessRequest", kRequestFields);
    if (!opened) return unexpected(std::move(opened).error());
    slots = std::move(opened).value();
  }

  ProcessRequest r;
  auto path = json::as_string(*slots[0]);
  if (!path) return unexpected(std::move(path).error());
  r.inputPath = std::move(path).value();
  auto speed = json::as_f64(*slots[1]);
  if (!speed) return unexpected(std::move(speed).error());
  r.speed = *speed;
  auto pitch = json::as_bool(*slots[2]);
  if (!pitch) return unexpected(std::move(pitch).error());
  r.preservePitch = *pitch;
  auto dir = json::as_opt_string(slots[3]);
  if (!dir) return unexpected(std::move(dir).error());
  r.outputDir = std::move(dir).value();
  auto index = json::as_opt_u32(slots[4]);
  if (!index) return unexpected(std::move(index).error());
  r.jobIndex = *index;
  auto total = json::as_opt_u32(slots[5]);
  if (!total) return unexpected(std::move(total).error());
  r.jobTotal = *total;
  return r;
}

json::Json to_json(const ProcessResult& r) {
  json::Json j;
  j["outputPath"] = r.outputPath;
  j["speed"] = r.speed;
  j["preservePitch"] = r.preservePitch;
  // Only an absent duration is mapped to null here; the tests show an infinite one also comes out
  // as null in the written text.
  j["durationSecs"] = r.durationSecs ? json::Json(*r.durationSecs) : json::Json(nullptr);
  return j;
}

}  // namespace vk::media
