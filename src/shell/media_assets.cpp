#include "shell/media_assets.hpp"

#include <httplib.h>

#include <thread>

#include "app/asset_files.hpp"
#include "app/context.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "platform/http_server.hpp"
#include "platform/random.hpp"
#include "shell/schemes.hpp"

namespace vk::shell {
namespace {
constexpr std::string_view kTarget = "vola_kesti_lib::shell::media_assets";

}  // namespace

struct MediaAssetServer::Impl {
  const app::AppContext& context;
  std::string token = platform::random_hex_token();
  // Local clients that hold connections without finishing a request must not keep the page's
  // videos waiting.
  platform::DeadlineHttpServer http;
  // -1 until start binds; the Host check compares with this port.
  int port = -1;
  std::thread thread;

  explicit Impl(const app::AppContext& c) : context(c) {}

  // The first capture is the token, the second the rest of the path handed to serve_asset_file.
  void serve(const httplib::Request& req, httplib::Response& res) {
    // Only our own address: a page elsewhere that points a name at 127.0.0.1 gets nothing.
    if (req.get_header_value("Host") != "127.0.0.1:" + std::to_string(port) || !platform::same_secret(req.matches[1].str(), token)) {
      res.status = 403;
      return;
    }
    // The page origin is allowed only on answers serve_asset_file reports as served.
    if (app::serve_asset_file(context, req.matches[2].str(), req, res))
      res.set_header("Access-Control-Allow-Origin", std::string(kPageOrigin));
  }
};

MediaAssetServer::MediaAssetServer(const app::AppContext& context) : impl_(std::make_unique<Impl>(context)) {}

MediaAssetServer::~MediaAssetServer() {
  // Stopping first makes listen return, so the join can finish.
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

Expected<void, std::string> MediaAssetServer::start() {
  Impl* impl = impl_.get();
  // Only /TOKEN/REST with a lowercase hex token reaches serve.
  impl->http.Get(R"(/([0-9a-f]+)/(.+))", [impl](const httplib::Request& req, httplib::Response& res) {
    core::run_guarded([&] { impl->serve(req, res); });
  });
  impl->port = impl->http.bind_to_any_port("127.0.0.1");
  if (impl->port < 0) return unexpected(std::string("could not bind a loopback port for local media"));
  impl->thread = std::thread([impl] {
    core::run_guarded([&] {
      if (!impl->http.listen_after_bind()) log::warn(kTarget, "the local media server stopped");
    });
  });
  return {};
}

std::string MediaAssetServer::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string MediaAssetServer::base_url() const { return origin() + "/" + impl_->token + "/"; }

std::string media_address_script(const std::string& base_url) {
  // Example: a value prefix + "x.mp4" becomes base + "x.mp4"; other values pass through unchanged.
  const std::string base = core::json::compact(base_url);
  const std::string prefix = core::json::compact(std::string(kAssetScheme) + "://localhost/");
  return "(() => {\n"
         "  const base = " + base + ", prefix = " + prefix + ";\n"
         "  const map = (v) => (typeof v === 'string' && v.startsWith(prefix) ? base + v.slice(prefix.length) : v);\n"
         "  const media = (el) => el instanceof HTMLMediaElement || el instanceof HTMLSourceElement;\n"
         "  for (const proto of [HTMLMediaElement.prototype, HTMLSourceElement.prototype]) {\n"
         "    const d = Object.getOwnPropertyDescriptor(proto, 'src');\n"
         "    Object.defineProperty(proto, 'src', { ...d, set(v) { d.set.call(this, map(v)); } });\n"
         "  }\n"
         "  const setAttribute = Element.prototype.setAttribute;\n"
         "  Element.prototype.setAttribute = function (name, value) {\n"
         "    if (media(this) && String(name).toLowerCase() === 'src') value = map(String(value));\n"
         "    return setAttribute.call(this, name, value);\n"
         "  };\n"
         "})();\n";
}

}  // namespace vk::shell
