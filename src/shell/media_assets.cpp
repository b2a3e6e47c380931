#include "shell/media_assets.hpp"

#include <httplib.h>

#include <fstream>
#include <thread>

#include "app/context.hpp"
#include "app/page_files.hpp"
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
  int port = -1;
  std::thread thread;

  explicit Impl(const app::AppContext& c) : context(c) {}

  bool in_scope(const std::string& path) const {
    for (const std::string& pattern : context.security.asset_scope)
      if (app::glob_match(pattern, path)) return true;
    return false;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    // Only our own address: a page elsewhere that points a name at 127.0.0.1 gets nothing.
    if (req.get_header_value("Host") != "127.0.0.1:" + std::to_string(port) || !platform::same_secret(req.matches[1].str(), token)) {
      res.status = 403;
      return;
    }
    std::string path = req.matches[2].str();
    if (path.empty() || path.find('\0') != std::string::npos) {
      res.status = 400;
      return;
    }
    if (path.front() != '/') path.insert(path.begin(), '/');
    if (!in_scope(path)) {
      res.status = 403;
      return;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      res.status = 404;
      return;
    }
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (ec || !*in) {
      res.status = 404;
      return;
    }
    res.set_header("Access-Control-Allow-Origin", std::string(kPageOrigin));
    res.set_header("Accept-Ranges", "bytes");
    // The server cuts the requested range out of this provider's stream.
    res.set_content_provider(static_cast<std::size_t>(size), std::string(app::mime_type_for(path)),
                             [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::array<char, 64 * 1024> buffer{};
                               in->clear();
                               in->seekg(static_cast<std::streamoff>(offset));
                               const std::size_t n = std::min(length, buffer.size());
                               in->read(buffer.data(), static_cast<std::streamsize>(n));
                               const auto got = static_cast<std::size_t>(in->gcount());
                               if (got == 0) return false;
                               return sink.write(buffer.data(), got);
                             });
  }
};

MediaAssetServer::MediaAssetServer(const app::AppContext& context) : impl_(std::make_unique<Impl>(context)) {}

MediaAssetServer::~MediaAssetServer() {
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

Expected<void, std::string> MediaAssetServer::start() {
  Impl* impl = impl_.get();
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
