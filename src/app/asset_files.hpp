#pragma once
// Local files for the page (video thumbnails and players), as every way in serves them: the
// window's asset scheme, the window's loopback media server and the devserver. The asset scope of
// the application context decides which paths may be read, the extension the content type.
#include <cstdint>
#include <optional>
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

// A byte range request resolved against a file of `size` bytes.
struct RangeAnswer {
  enum class Kind { Whole, Partial, Unsatisfiable } kind = Kind::Whole;
  std::uint64_t first = 0;  // Partial: first and last byte, inclusive
  std::uint64_t last = 0;
};
// Reads a Range header ("bytes=a-b", "bytes=a-", "bytes=-n"). A missing or malformed header asks
// for the whole file, and so does a list of several ranges: a server may always answer with the
// whole file, and a media element asks for one range at a time. A range that names no byte of
// the file (from the end on, the last 0 bytes, anything of an empty file) is unsatisfiable. A
// partial answer is capped at `max_bytes` (0: no cap), as a server may answer less than an open
// range asked for.
RangeAnswer resolve_range(std::optional<std::string_view> header, std::uint64_t size, std::uint64_t max_bytes);

// Answers an HTTP request for a local file with the file (content type by extension), or the one
// byte range that `req` asks for (see resolve_range; 416 for one that names no byte), read from
// disk piece by piece. The server must leave the request's ranges to this answer. False when the
// file is refused; `res.status` then holds the status of `find_asset_file` or 404 when the file
// cannot be opened.
bool serve_asset_file(const AppContext& context, std::string path, const httplib::Request& req, httplib::Response& res);

}  // namespace vk::app
