#pragma once
// Identity and package constants of the application, fixed at build time.
#include <string_view>

namespace vk::identity {
inline constexpr std::string_view kProductName = "VolaKesti";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "com.volakesti.desktop";
inline constexpr std::string_view kAuthors = "VolaKesti";
inline constexpr std::string_view kDescription = "Local-first desktop utility to change MP4 playback speed";
inline constexpr std::string_view kPackageName = "vola-kesti";
// The build's own platform names (support bundle, sidecar fallback names, update platform).
inline constexpr std::string_view kTargetTriple = "x86_64-unknown-linux-gnu";
inline constexpr std::string_view kOs = "linux";
inline constexpr std::string_view kArch = "x86_64";
}  // namespace vk::identity
