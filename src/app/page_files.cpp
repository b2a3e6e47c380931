/*
 * Works with the embedded page files and their responses. find_page_file resolves a request path
 * through the fallbacks of page_lookup_keys, matching exact keys against the flat file list.
 * brotli_decompress expands Brotli bytes into text, and mime_type_for picks a media type from a
 * path's extension. content_security_policy assembles the policy text from the media and connect
 * sources the caller passes in.
 */
#include "app/page_files.hpp"

#include <brotli/decode.h>

#include <array>
#include <initializer_list>
#include <memory>

#include "core/text.hpp"

namespace vk::app {
namespace {
const PageFile* exact(PageFiles files, std::string_view key) {
  for (const PageFile& f : files)
    if (f.key == key) return &f;
  return nullptr;
}
}  // namespace

// For example, "/about" gives "/about", "/about.html", "/about/index.html" and "/index.html",
// while "" or "/" gives only "/index.html". Only one leading slash is removed.
std::vector<std::string> page_lookup_keys(std::string_view request_path) {
  std::string_view path = request_path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return {"/index.html"};
  const std::string base = "/" + std::string(path);
  return {base, base + ".html", base + "/index.html", "/index.html"};
}

// The first key, in lookup order, that has an exact match wins; each key is a linear scan over the
// files.
const PageFile* find_page_file(PageFiles files, std::string_view request_path) {
  for (const std::string& key : page_lookup_keys(request_path))
    if (const PageFile* f = exact(files, key)) return f;
  return nullptr;
}

Expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  // The unique_ptr destroys the decoder on every return path.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return unexpected(std::string("could not create a Brotli decoder"));
  std::string out;
  const std::uint8_t* next_in = compressed.data();
  std::size_t avail_in = compressed.size();
  // Output is produced in 64 KiB rounds; when the decoder needs more output space, the loop simply
  // runs again with a fresh buffer.
  std::array<std::uint8_t, 64 * 1024> buffer{};
  for (;;) {
    std::uint8_t* next_out = buffer.data();
    std::size_t avail_out = buffer.size();
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Output is appended before the result is checked, so the bytes of the last round are kept on
    // success.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (r == BROTLI_DECODER_RESULT_ERROR)
      return unexpected(std::string("damaged Brotli stream: ") +
                        BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    // All input has been consumed and the stream is still incomplete.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return unexpected(std::string("truncated Brotli stream"));
  }
}

std::string content_security_policy(std::string_view media_sources, std::string_view connect_sources) {
  // Skips empty parts and a "'self'" when the text already starts with it. For example, connect
  // sources of "'self'" give "connect-src 'self'" once, and empty media sources give "media-src
  // data: blob:".
  const auto sources = [](std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) {
      if (p.empty() || (p == "'self'" && out.starts_with(p))) continue;
      if (!out.empty()) out += ' ';
      out += p;
    }
    return out;
  };
  return "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; img-src " +
         sources({"'self'", media_sources, "data: blob:"}) + "; media-src " + sources({media_sources, "data: blob:"}) +
         "; connect-src " + sources({"'self'", connect_sources}) +
         "; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
}

std::string_view mime_type_for(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory name, so "/a.b/c" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  // Lowered, so "A.PNG" maps to "image/png".
  const std::string ext = core::text::ascii_lower(path.substr(dot + 1));
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},           {"json", "application/json"},
      {"map", "application/json"},  {"svg", "image/svg+xml"},      {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
      {"webp", "image/webp"},       {"ico", "image/x-icon"},       {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},           {"otf", "font/otf"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},         {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},         {"mov", "video/quicktime"},    {"webm", "video/webm"},
      {"mkv", "video/x-matroska"},  {"avi", "video/x-msvideo"},    {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},         {"ogg", "audio/ogg"},          {"m4a", "audio/mp4"},
  };
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  // Unknown extensions fall back to the generic binary type.
  return "application/octet-stream";
}

}  // namespace vk::app
