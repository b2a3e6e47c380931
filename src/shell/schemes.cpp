/*
 * Serves the page scheme and the asset scheme of the web view. Page requests are answered from the
 * packaged page files, decompressed per request and sent with no-cache and the given content
 * security policy. Asset requests resolve a local file through the asset scope and answer it
 * whole, as a byte range, or as 416, always with headers that let the page origin read it. finish
 * builds every buffered answer while whole files stream from disk, and register_schemes installs
 * both handlers and marks both schemes secure and CORS-enabled.
 */
#include "shell/schemes.hpp"

#include <webkit2/webkit2.h>

#include <fstream>
#include <memory>

#include "app/asset_files.hpp"
#include "app/context.hpp"
#include "app/page_files.hpp"
#include "core/log.hpp"

namespace vk::shell {
namespace {
constexpr std::string_view kTarget = "vola_kesti_lib::shell::schemes";
// Largest body of one partial answer: the player asks again for the rest.
constexpr std::uint64_t kMaxRangeBytes = 4 * 1024 * 1024;

// Releases one reference, so GPtr owns exactly what a constructor call returned.
template <class T>
struct GUnref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// The memory stream takes its own reference to body, so callers still unref theirs afterwards;
// caller headers follow Content-Type.
void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, GBytes* body,
            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", std::string(content_type).c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_status(WebKitURISchemeRequest* request, int status,
                   const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  // A static empty buffer needs no free function.
  GBytes* empty = g_bytes_new_static("", 0);
  finish(request, status, "text/plain", empty, headers);
  g_bytes_unref(empty);
}

// Handler data: the context whose page files are served and the policy sent with each page.
struct PageScheme {
  const app::AppContext* context;
  std::string policy;
};

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const PageScheme*>(data);
  const app::AppContext* context = scheme->context;
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  // Any URI outside the page origin is 404 before a file is looked up.
  if (!uri.starts_with(std::string(kPageOrigin) + "/") && uri != kPageOrigin) return finish_status(request, 404);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is looked up as the root.
  const app::PageFile* file = app::find_page_file(context->files, path ? path : "/");
  if (!file) return finish_status(request, 404);
  auto bytes = app::brotli_decompress(file->brotli);
  if (!bytes) {
    log::error(kTarget, "page file {} could not be read: {}", file->key, bytes.error());
    return finish_status(request, 500);
  }
  // Read before *bytes is moved from.
  const std::size_t n = bytes->size();
  // The heap string is freed by the GBytes, so the data lives as long as WebKit reads it.
  auto owned = std::make_unique<std::string>(std::move(*bytes));
  const char* start = owned->data();
  GBytes* body = g_bytes_new_with_free_func(start, n, [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
                                            owned.release());
  finish(request, 200, app::mime_type_for(file->key), body,
         {{"Cache-Control", "no-cache"}, {"Content-Security-Policy", scheme->policy}});
  g_bytes_unref(body);
}

// Local files are another origin than the page: let the page read them (and their range
// headers), not only display them.
const std::vector<std::pair<std::string, std::string>> kAllowPage{
    {"Access-Control-Allow-Origin", std::string(kPageOrigin)},
    {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"},
};
// Appends the page-origin headers to a copy of the caller's list.
std::vector<std::pair<std::string, std::string>> with_allow_page(std::vector<std::pair<std::string, std::string>> h) {
  h.insert(h.end(), kAllowPage.begin(), kAllowPage.end());
  return h;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* context = static_cast<const app::AppContext*>(data);
  auto path = asset_path_from_uri(webkit_uri_scheme_request_get_uri(request));
  // Even failures carry the CORS headers so the page can read the status.
  if (!path) return finish_status(request, 400, kAllowPage);
  auto asset = app::find_asset_file(*context, std::move(*path));
  // The error of find_asset_file is the HTTP status to answer.
  if (!asset) return finish_status(request, asset.error(), kAllowPage);
  const std::uint64_t size = asset->size;

  std::optional<std::string_view> range;
  std::string range_text;
  // range views range_text, which holds its own copy of the header text.
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* r = soup_message_headers_get_one(h, "Range")) range = range_text = r;
  // The answer is Unsatisfiable, Whole, or else a span first..last within the cap.
  const RangeAnswer answer = resolve_range(range, size, kMaxRangeBytes);
  const std::string type(app::mime_type_for(asset->path));

  if (answer.kind == RangeAnswer::Kind::Unsatisfiable) {
    GBytes* empty = g_bytes_new_static("", 0);
    finish(request, 416, type, empty, with_allow_page({{"Content-Range", "bytes */" + std::to_string(size)}, {"Accept-Ranges", "bytes"}}));
    g_bytes_unref(empty);
    return;
  }
  if (answer.kind == RangeAnswer::Kind::Whole) {
    // The whole file streams from disk without being read into memory first.
    GPtr<GFile> file(g_file_new_for_path(asset->path.c_str()));
    GError* error = nullptr;
    // A file that cannot be opened after it was found answers 404.
    GPtr<GFileInputStream> stream(g_file_read(file.get(), nullptr, &error));
    if (!stream) {
      g_clear_error(&error);
      return finish_status(request, 404, kAllowPage);
    }
    GPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(G_INPUT_STREAM(stream.get()), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Type", type.c_str());
    soup_message_headers_append(h, "Content-Length", std::to_string(size).c_str());
    soup_message_headers_append(h, "Accept-Ranges", "bytes");
    for (const auto& [name, value] : kAllowPage) soup_message_headers_append(h, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), h);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
    return;
  }
  // Inclusive bounds: first 1000, last 1009 gives count 10 and Content-Range "bytes
  // 1000-1009/SIZE".
  const std::uint64_t count = answer.last - answer.first + 1;
  auto buffer = std::make_unique<std::string>(count, '\0');
  std::ifstream in(asset->path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(answer.first));
  in.read(buffer->data(), static_cast<std::streamsize>(count));
  // A short read answers 500 rather than a body shorter than Content-Range says.
  if (static_cast<std::uint64_t>(in.gcount()) != count) return finish_status(request, 500, kAllowPage);
  const char* start = buffer->data();
  GBytes* body = g_bytes_new_with_free_func(start, count, [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
                                            buffer.release());
  finish(request, 206, type, body,
         with_allow_page({{"Content-Range", "bytes " + std::to_string(answer.first) + "-" + std::to_string(answer.last) + "/" +
                                std::to_string(size)},
          {"Accept-Ranges", "bytes"}}));
  g_bytes_unref(body);
}

}  // namespace

// Example: prefix + "%2Ftmp%2Fa%20b.mp4?t=1" gives "/tmp/a b.mp4", and prefix + "tmp/x" gives
// "/tmp/x".
std::optional<std::string> asset_path_from_uri(std::string_view uri) {
  const std::string prefix = std::string(kAssetScheme) + "://localhost/";
  if (!uri.starts_with(prefix)) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(std::string(rest).c_str(), nullptr), &g_free);
  // A failed decode or empty path is nullopt, so front() below always has a character.
  if (!decoded || !*decoded) return std::nullopt;
  std::string path = decoded.get();
  if (path.find('\0') != std::string::npos) return std::nullopt;
  if (path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

void register_schemes(WebKitWebContext* web, const app::AppContext& context, std::string page_policy) {
  // The asset handler gets the context with no free function, so the context must outlive the web
  // context.
  auto* data = const_cast<app::AppContext*>(&context);
  // The web context owns the page scheme's data and frees it with itself.
  auto page = std::make_unique<PageScheme>(PageScheme{&context, std::move(page_policy)});
  webkit_web_context_register_uri_scheme(web, std::string(kPageScheme).c_str(), serve_page, page.release(),
                                         [](gpointer p) { std::unique_ptr<PageScheme>(static_cast<PageScheme*>(p)); });
  webkit_web_context_register_uri_scheme(web, std::string(kAssetScheme).c_str(), serve_asset, data, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // Both schemes count as secure and CORS-enabled, so the page can fetch assets cross-origin under
  // the headers above.
  for (std::string_view scheme : {kPageScheme, kAssetScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(scheme).c_str());
  }
}

}  // namespace vk::shell
