#pragma once
// The speeds a video may be re-timed by, bounds included: presets keep only these, an export
// accepts only these, and the audio filter refuses others. The page has its own copy of the two
// numbers (ui/src/state/speed.ts).
namespace vk::core {

inline constexpr double kMinSpeed = 0.25;
inline constexpr double kMaxSpeed = 4.0;

}  // namespace vk::core
