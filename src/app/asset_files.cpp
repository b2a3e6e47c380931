/*
 * Decides which local files the page may read and serves them over HTTP. find_asset_file checks a
 * path against the asset scope and then the disk. resolve_range turns a Range header into at most
 * one inclusive byte span of that file. serve_asset_file runs both and sets a content provider, so
 * httplib pulls the body from an open stream in pieces of at most 64 KiB. The scope check always
 * comes before any file system call.
 */
#include "app/asset_files.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "app/context.hpp"
#include "app/page_files.hpp"

namespace vk::app {
namespace {

// The whole text must be decimal digits: "12" gives 12, while "", "12x", "+1" and a value past
// 2^64-1 all give nullopt.
std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Only spaces and tabs are stripped.
std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Worked on a 1000-byte file: "bytes=100-" gives 100..999, "bytes=100-5000" gives 100..999,
// "bytes=-500" gives 500..999, "bytes=-2000" gives 0..999, "bytes=1000-" is unsatisfiable, and
// "bytes=-" or "bytes=5-3" give the whole file.
RangeAnswer resolve_range(std::optional<std::string_view> header, std::uint64_t size, std::uint64_t max_bytes) {
  RangeAnswer whole;
  if (!header) return whole;
  std::string_view h = trim_spaces(*header);
  if (!h.starts_with("bytes=")) return whole;
  h.remove_prefix(6);
  // Several ranges would need a multipart answer; the whole file answers them as well.
  if (h.find(',') != std::string_view::npos) return whole;
  h = trim_spaces(h);
  const std::size_t dash = h.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view first_text = trim_spaces(h.substr(0, dash));
  const std::string_view last_text = trim_spaces(h.substr(dash + 1));
  auto first = number(first_text);
  auto last = number(last_text);
  // A side may be empty, meaning an open end, but a side with text that is not a number makes the
  // header malformed.
  if ((!first_text.empty() && !first) || (!last_text.empty() && !last)) return whole;
  RangeAnswer r{RangeAnswer::Kind::Partial, 0, 0};
  if (!first) {
    // A suffix: the last n bytes.
    if (!last) return whole;
    // A suffix of zero bytes, or any suffix of an empty file, names no byte.
    if (*last == 0 || size == 0) return {RangeAnswer::Kind::Unsatisfiable, 0, 0};
    r.first = *last >= size ? 0 : size - *last;
    r.last = size - 1;
  } else {
    // A reversed range counts as malformed, so it answers with the whole file rather than 416.
    if (last && *last < *first) return whole;
    if (*first >= size) return {RangeAnswer::Kind::Unsatisfiable, 0, 0};
    r.first = *first;
    r.last = last ? std::min(*last, size - 1) : size - 1;
  }
  // Since last never exceeds size - 1, the length cannot overflow. A cap of 100 on 0..999 gives
  // 0..99.
  if (max_bytes > 0 && r.last - r.first + 1 > max_bytes) r.last = r.first + max_bytes - 1;
  return r;
}

// Any one matching pattern admits the path, so an empty scope refuses every path.
bool in_asset_scope(const AppContext& context, std::string_view path) {
  for (const std::string& pattern : context.security.asset_scope)
    if (glob_match(pattern, path)) return true;
  return false;
}

// The NUL check comes before any file system call, since a path holding NUL would be cut short
// there. The error_code overloads report failures instead of throwing, and each failure maps to
// 404.
Expected<AssetFile, int> find_asset_file(const AppContext& context, std::string path) {
  if (path.empty() || path.find('\0') != std::string::npos) return unexpected(400);
  if (path.front() != '/') path.insert(path.begin(), '/');
  if (!in_asset_scope(context, path)) return unexpected(403);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return unexpected(404);
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return unexpected(404);
  return AssetFile{std::move(path), size};
}

// The stream is held by a shared_ptr so the provider lambda keeps it open after this returns.
// Accept-Ranges is set before the range is decided, so a 416 carries it as well.
bool serve_asset_file(const AppContext& context, std::string path, const httplib::Request& req, httplib::Response& res) {
  auto file = find_asset_file(context, std::move(path));
  if (!file) {
    res.status = file.error();
    return false;
  }
  auto in = std::make_shared<std::ifstream>(file->path, std::ios::binary);
  if (!*in) {
    res.status = 404;
    return false;
  }
  res.set_header("Accept-Ranges", "bytes");
  std::optional<std::string> header;
  if (req.has_header("Range")) header = req.get_header_value("Range");
  const RangeAnswer range = resolve_range(header, file->size, 0);
  if (range.kind == RangeAnswer::Kind::Unsatisfiable) {
    res.status = 416;
    res.set_header("Content-Range", fmt::format("bytes */{}", file->size));
    // True because the file itself was accepted; only the range is refused, and the answer has no
    // body.
    return true;
  }
  std::uint64_t first = 0;
  std::uint64_t count = file->size;
  if (range.kind == RangeAnswer::Kind::Partial) {
    first = range.first;
    count = range.last - range.first + 1;
    res.status = 206;
    res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, file->size));
  }
  const std::string type(mime_type_for(file->path));
  // Only the whole of an empty file gets here, because a partial range always covers at least one
  // byte.
  if (count == 0) {
    // The library would stream a provider of no length without saying so: the empty file as it is.
    res.set_content(std::string(), type);
    return true;
  }
  res.set_content_provider(static_cast<std::size_t>(count), type,
                           [in, first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             std::array<char, 64 * 1024> buffer{};
                             in->clear();
                             in->seekg(static_cast<std::streamoff>(first + offset));
                             const std::size_t n = std::min(length, buffer.size());
                             in->read(buffer.data(), static_cast<std::streamsize>(n));
                             const auto got = static_cast<std::size_t>(in->gcount());
                             if (got == 0) return false;
                             return sink.write(buffer.data(), got);
                           });
  return true;
}

}  // namespace vk::app
