#pragma once
// Local files for the page (video thumbnails and players), as every way in serves them: the
// window's asset scheme, the window's loopback media server and the devserver. The asset scope of
// the application context decides which paths may be read, the extension the content type.
#include <cstdint>
#include <string>
#include <string_view>

#include <httplib.h>

#include "core/expected.hpp"

namespace vk::app {

struct AppContext;

// Whether the asset scope lets the page read `path`.
bool in_asset_scope(const AppContext& context, std::string_view path);

struct AssetFile {
  std::string path;  // absolute
  std::uint64_t size = 0;
};

// The file an asset request names. `path` is already percent-decoded; a missing leading "/" is
// added. Otherwise the HTTP status that refuses it: 400 for an empty path or one holding NUL, 403
// for a path outside the asset scope, 404 for anything but a regular file.
Expected<AssetFile, int> find_asset_file(const AppContext& context, std::string path);

// Answers an HTTP request for a local file with the file (content type by extension), in the
// byte ranges the request asks for, read from disk piece by piece. False when the file is
// refused; `res.status` then holds the status of `find_asset_file` or 404 when the file cannot be
// opened.
bool serve_asset_file(const AppContext& context, std::string path, httplib::Response& res);

}  // namespace vk::app
