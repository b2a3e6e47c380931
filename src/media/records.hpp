#pragma once
// The two records of one export: the request as the page sends it, and the result of a successful
// export.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace vk::media {

struct ProcessRequest {
  std::string inputPath;
  double speed = 1.0;
  bool preservePitch = true;
  std::optional<std::string> outputDir;
  std::optional<std::uint32_t> jobIndex;
  std::optional<std::uint32_t> jobTotal;
  bool operator==(const ProcessRequest&) const = default;
};

// Object form (unknown keys skipped, a key twice refused) or an array of 4 to 6 values in key order.
core::json::Decoded<ProcessRequest> decode_process_request(const core::json::Value& value);

struct ProcessResult {
  std::string outputPath;
  double speed = 1.0;
  bool preservePitch = true;
  std::optional<double> durationSecs;
};

core::json::Json to_json(const ProcessResult& result);

}  // namespace vk::media
