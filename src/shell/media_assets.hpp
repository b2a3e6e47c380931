#pragma once
// Local videos for the page's <video> elements. The web view's media engine loads only file,
// http(s), blob and data addresses, never a custom scheme, so the asset scheme cannot feed it.
// A loopback HTTP server serves the same files (asset scope, byte ranges) under a random token,
// and a script that runs before the page rewrites vk-asset addresses given to media elements to
// that server. Everything else keeps using the asset scheme.
#include <memory>
#include <string>

#include "core/expected.hpp"

namespace vk::app {
struct AppContext;
}

namespace vk::shell {

class MediaAssetServer {
 public:
  explicit MediaAssetServer(const app::AppContext& context);
  ~MediaAssetServer();
  MediaAssetServer(const MediaAssetServer&) = delete;
  MediaAssetServer& operator=(const MediaAssetServer&) = delete;

  // Binds 127.0.0.1 on a free port and serves on threads of its own.
  Expected<void, std::string> start();
  // "http://127.0.0.1:PORT/TOKEN/": a local path, percent-encoded as one segment, follows.
  std::string base_url() const;
  // "http://127.0.0.1:PORT".
  std::string origin() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The page script that sends media elements' vk-asset addresses to `base_url`.
std::string media_address_script(const std::string& base_url);

}  // namespace vk::shell
