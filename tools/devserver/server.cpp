#include "server.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "app/asset_files.hpp"
#include "app/command_table.hpp"
#include "app/context.hpp"
#include "app/page_files.hpp"
#include "app/services.hpp"
#include "commands/backend.hpp"
#include "media/process_manager.hpp"
#include "dev_shell.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "platform/folders.hpp"
#include "platform/http_server.hpp"
#include "platform/log_file.hpp"
#include "platform/random.hpp"
#include "updater/pending_update.hpp"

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

// Any local program can reach the bridge, token or not.
// - A request has 10 s to arrive whole, so a connection that sends nothing is closed then; an
//   event stream, which the page holds open while it lives, is only written to and stays.
// - A body is at most 8 MiB. The largest a command takes is a batch: one job per queued video,
//   each with its path and the export folder. A queue of 1,000 videos with 300-byte paths comes
//   to 0.7 MB; even 1,000 jobs whose path and export folder both take the 4 KiB that Linux allows
//   come to 8.3 MB, still within. Its JSON is read only up to the values a command's arguments
//   may hold (a tree node each, so 8 MiB of zeros would cost over half a gigabyte); that batch
//   holds about 7,000.
// - At most 32 connections are served at once. A browser opens at most six to one server (an open
//   page's event stream among them), and a connection thread may cost the address space of its
//   stack and of a malloc arena (8 + 64 MiB): 32 of them stay within 3 GB. The others wait for a
//   thread, and their 10 s count while they wait, so connections that send nothing leave in turn.
constexpr platform::HttpLimits kLimits{std::chrono::seconds(10), std::size_t{8} << 20, 32};

// The file of the --ui folder for a page path, by the window's lookup rule. Only files whose real
// path lies inside the folder's real path are found, so neither ".." nor a link inside the folder
// leads out of it.
std::optional<std::filesystem::path> find_in_folder(const std::filesystem::path& dir, std::string_view path) {
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(dir, ec);
  if (ec) return std::nullopt;
  for (const std::string& key : app::page_lookup_keys(path)) {
    const std::filesystem::path p = std::filesystem::canonical(root / key.substr(1), ec);
    if (ec) continue;
    auto [end, _] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
    if (end == root.end() && std::filesystem::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

// The reply envelope of every command: 200 with {"ok":true,"value":…} or {"ok":false,"error":…}.
void send_reply(httplib::Response& res, const app::Reply& reply) {
  res.status = 200;
  if (reply.has_value()) {
    // The answer is already compact JSON text: splice it in unchanged to keep its key order.
    res.set_content("{\"ok\":true,\"value\":" + reply.value() + "}", "application/json");
    return;
  }
  // Ordered, so the envelope reads {"ok":…,"error":…} like the success form.
  const core::json::Json body = {{"ok", false}, {"error", core::json::Json(reply.error().value)}};
  res.set_content(core::json::compact(body), "application/json");
}

void bad_request(httplib::Response& res, std::string_view text) {
  res.status = 400;
  res.set_content(std::string(text), "text/plain");
}

// A request's body as JSON, read with the bound of a command's arguments on the number of values,
// so that what a body may cost follows from its size limit whatever it holds.
Expected<core::json::Value, std::string> read_body(const httplib::Request& req) {
  return core::json::parse(req.body, app::kMaxArgValues);
}

// Requests that read the page or a local file for it: every GET except the event stream and the
// test hooks. Everything that acts, or streams events, needs the header.
bool readable_by_address(const httplib::Request& req) {
  if (req.method != "GET" && req.method != "HEAD") return false;
  return req.path != "/events" && !req.path.starts_with("/dev/") && !req.path.starts_with("/invoke/");
}

// The page's files live under a path that carries the token ("/t/<token>/…"): the page's relative
// links carry it on to every file the page loads, and nothing that grants access is stored in the
// browser (a cookie would also go to every other server on this host, whatever its port).
constexpr std::string_view kPagePrefix = "/t/";

// The token of a "/t/<token>/…" path and the page path after it, or nothing.
std::optional<std::pair<std::string_view, std::string_view>> split_page_path(std::string_view path) {
  if (!path.starts_with(kPagePrefix)) return std::nullopt;
  path.remove_prefix(kPagePrefix.size());
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::make_pair(path.substr(0, slash), path.substr(slash));
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A port: a whole decimal number from 0 to 65535, digits only (no sign, space, base prefix or
// trailing text), so the port announced is always the one listened on.
std::optional<int> read_port(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

ParsedOptions parse_options(int argc, char** argv) {
  ParsedOptions out;
  static constexpr const char* kUsage =
      "usage: vola-kesti-devserver [--port N] [--ui DIR] [--token T] [--update-base URL] [--update-pubkey KEY] "
      "[--install-target PATH]";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--port" && next(v)) {
      if (auto port = read_port(v)) out.options.port = *port;
      else out.error = kUsage;
    } else if (a == "--ui" && next(v)) {
      out.options.ui = v;
    } else if (a == "--token" && next(v)) {
      out.options.token = v;
    } else if (a == "--update-base" && next(v)) {
      out.options.update_base = v;
    } else if (a == "--update-pubkey" && next(v)) {
      out.options.update_pubkey = v;
    } else if (a == "--install-target" && next(v)) {
      out.options.install_target = v;
    } else {
      out.error = kUsage;
    }
    if (!out.error.empty()) return out;
  }
  return out;
}

// A test's hold on running exports: while it is on, a thread that has just emitted a progress
// event with a running percent (an export's progress reader) waits until the hold is lifted or a
// cancel is requested. A test then sees an export running for as long as it needs, whatever the
// length of its clip or the speed of the machine.
struct ProgressHold {
  std::mutex mu;
  std::condition_variable cv;
  bool on = false;
};

struct Server::Impl {
  Options options;
  EventHub hub;
  ProgressHold hold;
  // The same description of the application as the window's, page files included. Declared before
  // the shell, which keeps a reference to it.
  app::AppContext context = app::build_app_context(app::embedded_page_files());
  DevShell shell{context};
  std::shared_ptr<app::StandardAppHandle> handle;
  std::unique_ptr<commands::Backend> backend;
  // Synchronous commands run one at a time, as on the window's main thread (the stores' threading
  // rule is stated in presets/store.hpp); HTTP requests arrive on many threads, so dispatch is
  // serialized here (a task command, and a data-file change, only holds it while it is handed to
  // the runtime).
  std::mutex dispatch_mu;
  platform::DeadlineHttpServer http{kLimits};
  int port = -1;
  std::string bind_error;

  void emit(std::string_view event, const core::json::Json& payload);
  void configure_logging();
  void configure_updates();
  void add_routes();

  // The routes, in the order a request meets them.
  httplib::Server::HandlerResponse check_token(const httplib::Request& req, httplib::Response& res) const;
  void invoke(const httplib::Request& req, httplib::Response& res);
  void events(httplib::Response& res);
  void dev_dialog(const httplib::Request& req, httplib::Response& res);
  void dev_emit(const httplib::Request& req, httplib::Response& res);
  void dev_hold_progress(const httplib::Request& req, httplib::Response& res);
  void page(std::string_view path, httplib::Response& res) const;
};

// Every event goes to the event streams; a test's hold may then keep an export's progress reader
// here.
void Server::Impl::emit(std::string_view event, const core::json::Json& payload) {
  hub.broadcast(event, payload);
  if (event == "process-progress" && payload.contains("status") && payload["status"] == "processing") {
    std::unique_lock lock(hold.mu);
    // The cancel flag has no signal of its own: look at it now and then.
    while (hold.on && !(backend && backend->table.injected().manager->cancel_requested.load()))
      hold.cv.wait_for(lock, std::chrono::milliseconds(20));
  }
}

// The same logging as the window, in the same log folder: standard output, the log file, and the
// page (here: the event streams).
void Server::Impl::configure_logging() {
  log::Config config;
  std::shared_ptr<platform::RotatingLogFile> file;
  if (auto dir = platform::app_log_dir()) config.file = file = platform::RotatingLogFile::open(*dir);
  config.page = [this](const std::string& line, int level) {
    core::json::Json payload;
    payload["message"] = line;
    payload["level"] = level;
    hub.broadcast("log://log", payload);
  };
  log::configure(config);
  if (file)
    if (auto why = file->problem()) log::warn(log::kRoot, "log file not written: {}", *why);
}

void Server::Impl::configure_updates() {
  auto& pending = *backend->table.injected().pending;
  updater::Settings settings = pending.settings();
  if (!options.update_base.empty()) settings.base = options.update_base;
  if (!options.update_pubkey.empty()) settings.pubkey = options.update_pubkey;
  if (!options.install_target.empty()) settings.install_target = options.install_target;
  pending.configure(std::move(settings));
}

httplib::Server::HandlerResponse Server::Impl::check_token(const httplib::Request& req, httplib::Response& res) const {
  const std::string& token = options.token;
  if (platform::same_secret(req.get_header_value("X-VK-Token"), token)) return httplib::Server::HandlerResponse::Unhandled;
  if (auto page = split_page_path(req.path)) {
    if ((req.method == "GET" || req.method == "HEAD") && platform::same_secret(page->first, token))
      return httplib::Server::HandlerResponse::Unhandled;
  } else if (readable_by_address(req) && req.has_param("token") &&
             platform::same_secret(req.get_param_value("token"), token)) {
    // A <video src> cannot send the header: a local file takes the token from its address.
    if (req.path.starts_with("/asset/")) return httplib::Server::HandlerResponse::Unhandled;
    // The address the listening line names (and any page path with ?token=…) moves to the
    // same page under the token's path; the query stays, since the page reads the token from it.
    res.set_redirect("/t/" + percent_encode(token) + req.target);
    res.set_header("Referrer-Policy", "no-referrer");
    return httplib::Server::HandlerResponse::Handled;
  }
  res.status = 403;
  res.set_content("forbidden", "text/plain");
  return httplib::Server::HandlerResponse::Handled;
}

// A command call: the shell services answer here; the command table answers on whichever thread
// finishes the command, and this request waits for it.
void Server::Impl::invoke(const httplib::Request& req, httplib::Response& res) {
  const std::string command = req.matches[1];
  auto parsed = read_body(req);
  if (!parsed) return bad_request(res, "the body must be a JSON object: " + parsed.error());
  if (parsed->type != core::json::Value::Type::Object) return bad_request(res, "the body must be a JSON object");
  // Read once: both ways on take the arguments as read.
  if (app::is_shell_command(command)) return send_reply(res, shell.invoke(command, *parsed));
  std::mutex mu;
  std::condition_variable cv;
  std::optional<app::Reply> reply;
  bool taken = false;
  {
    std::lock_guard dispatching(dispatch_mu);
    taken = backend->table.invoke(command, std::move(parsed).value(), [&](app::Reply r) {
      std::lock_guard lock(mu);
      reply = std::move(r);
      cv.notify_one();
    });
  }
  if (!taken) return send_reply(res, unexpected(app::Rejection::text(app::not_found_text(command))));
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return reply.has_value(); });
  send_reply(res, *reply);
}

void Server::Impl::events(httplib::Response& res) {
  auto listener = hub.add();
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream",
      [listener](size_t, httplib::DataSink& sink) {
        std::unique_lock lock(listener->mu);
        if (listener->frames.empty() && !listener->closed) listener->cv.wait_for(lock, std::chrono::milliseconds(500));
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
      [this, listener](bool) { hub.remove(listener); });
}

// The answer of the next dialog: a path, a list of paths or null.
void Server::Impl::dev_dialog(const httplib::Request& req, httplib::Response& res) {
  auto parsed = read_body(req);
  if (!parsed) return bad_request(res, "the body must be JSON: a path, a list of paths or null");
  shell.queue_dialog_answer(parsed->to_json());
  res.set_content("null", "application/json");
}

// Sends an event to every page as if the backend or the window had emitted it (drag and drop
// cannot carry file paths in a browser): body {"event": name, "payload": value}.
void Server::Impl::dev_emit(const httplib::Request& req, httplib::Response& res) {
  auto parsed = read_body(req);
  const core::json::Value* event = parsed ? parsed->find("event") : nullptr;
  if (!event || event->type != core::json::Value::Type::String)
    return bad_request(res, "the body must be {\"event\": name, \"payload\": value}");
  const core::json::Value* payload = parsed->find("payload");
  handle->emit(event->string, payload ? payload->to_json() : core::json::Json(nullptr));
  res.set_content("null", "application/json");
}

// Holds every export at its next running progress event, or lets them go: body true or false.
void Server::Impl::dev_hold_progress(const httplib::Request& req, httplib::Response& res) {
  auto parsed = read_body(req);
  if (!parsed || parsed->type != core::json::Value::Type::Bool) return bad_request(res, "the body must be true or false");
  {
    std::lock_guard lock(hold.mu);
    hold.on = parsed->boolean;
  }
  hold.cv.notify_all();
  res.set_content("null", "application/json");
}

// A page file: from the folder of --ui, else from the embedded table the window serves, with the
// same lookup.
void Server::Impl::page(std::string_view path, httplib::Response& res) const {
  if (!options.ui.empty()) {
    auto found = find_in_folder(options.ui, path);
    if (!found) {
      res.status = 404;
      return;
    }
    std::ifstream in(*found, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    res.set_content(ss.str(), std::string(app::mime_type_for(found->string())));
  } else {
    const app::PageFile* file = app::find_page_file(context.files, path);
    if (!file) {
      res.status = 404;
      return;
    }
    auto body = app::brotli_decompress(file->brotli);
    if (!body) {
      res.status = 500;
      res.set_content(body.error(), "text/plain");
      return;
    }
    res.set_content(std::move(*body), std::string(app::mime_type_for(file->key)));
  }
  // The window's policy; the page's own origin also serves the backend and local files here.
  res.set_header("Content-Security-Policy", app::content_security_policy("'self'", ""));
  // The page's address holds the token: it never goes out with a request to another server.
  res.set_header("Referrer-Policy", "no-referrer");
}

void Server::Impl::add_routes() {
  using Request = httplib::Request;
  using Response = httplib::Response;
  // Before any body is read: a request without the token is refused unread.
  http.set_gate([this](const Request& req, Response& res) { return check_token(req, res); });
  http.Post(R"(/invoke/(.+))", [this](const Request& req, Response& res) { invoke(req, res); });
  http.Get("/events", [this](const Request&, Response& res) { events(res); });
  // Test hooks: the answers of the next dialogs, events, the hold on exports, and the opener and
  // process calls made so far.
  http.Post("/dev/dialog", [this](const Request& req, Response& res) { dev_dialog(req, res); });
  http.Post("/dev/emit", [this](const Request& req, Response& res) { dev_emit(req, res); });
  http.Post("/dev/hold-progress", [this](const Request& req, Response& res) { dev_hold_progress(req, res); });
  http.Get("/dev/calls", [this](const Request&, Response& res) { res.set_content(shell.calls().dump(), "application/json"); });
  // Local files for the page (video thumbnails), as the window serves them: same asset scope.
  http.Get(R"(/asset/(.+))", [this](const Request& req, Response& res) { app::serve_asset_file(context, req.matches[1], req, res); });
  // The page's files: under "/t/<token>/" for a browser; at the root for callers that send the header.
  http.Get(R"(/t/[^/]*(/.*))", [this](const Request& req, Response& res) { page(req.matches[1].str(), res); });
  http.Get(R"(/.*)", [this](const Request& req, Response& res) { page(req.path, res); });
}

Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.token.empty()) impl_->options.token = platform::random_hex_token();
  Impl* impl = impl_.get();
  impl->handle = std::make_shared<app::StandardAppHandle>(
      [impl](std::string_view event, const core::json::Json& payload) { impl->emit(event, payload); });
  impl->configure_logging();
  impl->backend = std::make_unique<commands::Backend>(impl->handle);
  impl->configure_updates();
  impl->add_routes();
}

Server::~Server() {
  stop();
  log::shutdown();
}

int Server::bind() {
  auto& http = impl_->http;
  const int wanted = impl_->options.port;
  errno = 0;
  impl_->port = wanted == 0 ? http.bind_to_any_port("127.0.0.1") : (http.bind_to_port("127.0.0.1", wanted) ? wanted : -1);
  if (impl_->port >= 0) return impl_->port;
  const int error = errno;
  if (wanted == 0) {
    impl_->bind_error = "could not listen on 127.0.0.1";
  } else {
    const std::string why = error == EADDRINUSE ? "it is already in use" : error ? std::strerror(error) : "unknown error";
    impl_->bind_error = fmt::format("could not listen on 127.0.0.1 port {}: {}", wanted, why);
  }
  return -1;
}

const std::string& Server::bind_error() const { return impl_->bind_error; }

void Server::serve() { impl_->http.listen_after_bind(); }

void Server::stop() {
  impl_->hub.close_all();
  impl_->http.stop();
}

const std::string& Server::token() const { return impl_->options.token; }

}  // namespace vk::devserver
