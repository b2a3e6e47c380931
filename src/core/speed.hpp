#pragma once
// The speeds a video may be re-timed by, bounds included: presets keep only these, an export
// accepts only these, and the audio filter refuses others. The page has its own copy of the two
// numbers (ui/src/state/rules.ts).
#include <string>

#include <fmt/format.h>

#include "core/json.hpp"

namespace vk::core {

inline constexpr double kMinSpeed = 0.25;
inline constexpr double kMaxSpeed = 4.0;

// Not-a-number and the infinities are outside.
constexpr bool in_speed_range(double speed) { return speed >= kMinSpeed && speed <= kMaxSpeed; }

// "Speed must be between 0.25x and 4x.": a preset's save and an export refuse other speeds with it.
inline std::string speed_range_message() {
  return fmt::format("Speed must be between {}x and {}x.", json::plain_number(kMinSpeed), json::plain_number(kMaxSpeed));
}

}  // namespace vk::core
