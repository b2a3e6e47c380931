#pragma once
// The two URI schemes of the web view: "vk" serves the embedded page files
// (vk://localhost/<path>), "vk-asset" serves any local file allowed by the asset scope
// (vk-asset://localhost/<percent-encoded absolute path>) with byte ranges, which the page's
// <video> thumbnails need.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/asset_files.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace vk::app {
struct AppContext;
}

namespace vk::shell {

inline constexpr std::string_view kPageScheme = "vk";
inline constexpr std::string_view kAssetScheme = "vk-asset";
inline constexpr std::string_view kPageOrigin = "vk://localhost";

// Registers both schemes on `web` and marks them secure and CORS-enabled. Page responses carry
// `page_policy` as their Content-Security-Policy. The context must outlive the web context.
void register_schemes(WebKitWebContext* web, const app::AppContext& context, std::string page_policy);

// Byte ranges are read by the rule that every way in to local files shares.
using app::RangeAnswer;
using app::resolve_range;

// The local path of a vk-asset address: the percent-decoded path after the host, made absolute.
// Nullopt for another scheme or host, or a path that does not decode.
std::optional<std::string> asset_path_from_uri(std::string_view uri);

}  // namespace vk::shell
