#include "server.hpp"

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <vector>

#define CPPHTTPLIB_THREAD_POOL_COUNT 32
#include <httplib.h>

#include "app/services.hpp"
#include "core/log.hpp"
#include "platform/folders.hpp"
#include "support/log_dir.hpp"

namespace vk::devserver {
namespace {

// One SSE listener: a queue of ready-to-send frames.
struct Listener {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> frames;
  bool closed = false;
};

class EventHub {
 public:
  std::shared_ptr<Listener> add() {
    auto l = std::make_shared<Listener>();
    std::lock_guard lock(mu_);
    listeners_.push_back(l);
    return l;
  }
  void remove(const std::shared_ptr<Listener>& l) {
    std::lock_guard lock(mu_);
    std::erase(listeners_, l);
  }
  void broadcast(std::string_view event, const core::json::Json& payload) {
    std::string frame = "event: " + std::string(event) + "\ndata: " + core::json::compact(payload) + "\n\n";
    std::lock_guard lock(mu_);
    for (auto& l : listeners_) {
      std::lock_guard ll(l->mu);
      l->frames.push_back(frame);
      l->cv.notify_one();
    }
  }
  void close_all() {
    std::lock_guard lock(mu_);
    for (auto& l : listeners_) {
      std::lock_guard ll(l->mu);
      l->closed = true;
      l->cv.notify_all();
    }
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<Listener>> listeners_;
};

std::string random_token() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 32; ++i) t += kHex[rd() % 16];
  return t;
}

std::string mime_for(const std::filesystem::path& p) {
  const std::string ext = p.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

}  // namespace

ParsedOptions parse_options(int argc, char** argv) {
  ParsedOptions out;
  static constexpr const char* kUsage = "usage: vola-kesti-devserver [--port N] [--ui DIR] [--token T]";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--port" && next(v)) {
      try {
        out.options.port = std::stoi(v);
      } catch (...) {
        out.error = kUsage;
      }
    } else if (a == "--ui" && next(v)) {
      out.options.ui = v;
    } else if (a == "--token" && next(v)) {
      out.options.token = v;
    } else {
      out.error = kUsage;
    }
    if (!out.error.empty()) return out;
  }
  return out;
}

struct Server::Impl {
  Options options;
  EventHub hub;
  std::shared_ptr<app::StandardAppHandle> handle;
  std::unique_ptr<app::Backend> backend;
  httplib::Server http;
  int port = -1;
};

Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.token.empty()) impl_->options.token = random_token();
  Impl* impl = impl_.get();
  impl->handle = std::make_shared<app::StandardAppHandle>(
      [impl](std::string_view event, const core::json::Json& payload) { impl->hub.broadcast(event, payload); });

  // The same logging as the window: standard output, the log file, and the page (here: the SSE stream).
  log::Config config;
  if (auto dir = support::resolve_log_dir(*impl->handle)) config.log_dir = *dir;
  config.page = [impl](const std::string& line, int level) {
    core::json::Json payload;
    payload["message"] = line;
    payload["level"] = level;
    impl->hub.broadcast("log://log", payload);
  };
  log::configure(config);

  impl->backend = std::make_unique<app::Backend>(impl->handle);

  auto& http = impl->http;
  http.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("X-VK-Token") != impl->options.token) {
      res.status = 403;
      res.set_content("forbidden", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  http.Post(R"(/invoke/(.+))", [impl](const httplib::Request& req, httplib::Response& res) {
    const std::string command = req.matches[1];
    auto parsed = core::json::parse(req.body);
    if (!parsed || parsed->type != core::json::Value::Type::Object) {
      res.status = 400;
      res.set_content("the body must be a JSON object", "text/plain");
      return;
    }
    std::mutex mu;
    std::condition_variable cv;
    std::optional<app::Reply> reply;
    bool taken = impl->backend->table.invoke(command, req.body, [&](app::Reply r) {
      std::lock_guard lock(mu);
      reply = std::move(r);
      cv.notify_one();
    });
    nlohmann::json body;
    if (!taken) {
      body = {{"ok", false}, {"error", app::not_found_text(command)}};
    } else {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return reply.has_value(); });
      if (reply->has_value()) {
        // The answer is already compact JSON text: splice it in unchanged to keep its key order.
        res.status = 200;
        res.set_content("{\"ok\":true,\"value\":" + reply->value() + "}", "application/json");
        return;
      }
      body = {{"ok", false}, {"error", reply->error().value}};
    }
    res.status = 200;
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
  });

  http.Get("/events", [impl](const httplib::Request&, httplib::Response& res) {
    auto listener = impl->hub.add();
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [listener](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(listener->mu);
          if (listener->frames.empty() && !listener->closed)
            listener->cv.wait_for(lock, std::chrono::milliseconds(500));
          if (listener->closed) return false;
          if (listener->frames.empty()) {
            lock.unlock();
            // A comment line keeps the connection checked for a vanished peer.
            return sink.write(": keep-alive\n\n", 14);
          }
          std::string frame = std::move(listener->frames.front());
          listener->frames.pop_front();
          lock.unlock();
          return sink.write(frame.data(), frame.size());
        },
        [impl, listener](bool) { impl->hub.remove(listener); });
  });

  if (!impl->options.ui.empty()) {
    http.Get(R"(/(.*))", [impl](const httplib::Request& req, httplib::Response& res) {
      std::filesystem::path root = impl->options.ui;
      std::string rel = req.matches[1];
      if (rel.empty()) rel = "index.html";
      std::filesystem::path p = (root / rel).lexically_normal();
      if (p.string().rfind(root.lexically_normal().string(), 0) != 0 || !std::filesystem::is_regular_file(p)) {
        res.status = 404;
        return;
      }
      std::ifstream in(p, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      res.set_content(ss.str(), mime_for(p));
    });
  }
}

Server::~Server() {
  stop();
  log::shutdown();
}

int Server::bind() {
  if (impl_->options.port == 0) {
    impl_->port = impl_->http.bind_to_any_port("127.0.0.1");
  } else {
    impl_->port = impl_->http.bind_to_port("127.0.0.1", impl_->options.port) ? impl_->options.port : -1;
  }
  return impl_->port;
}

void Server::serve() { impl_->http.listen_after_bind(); }

void Server::stop() {
  impl_->hub.close_all();
  impl_->http.stop();
}

const std::string& Server::token() const { return impl_->options.token; }

}  // namespace vk::devserver
