#pragma once
// The devserver: the command table behind a loopback HTTP bridge.
//   POST /invoke/<command>  body: JSON object of arguments
//        → 200 {"ok":true,"value":…} or {"ok":false,"error":…}; 400 when the body is not an object
//          or holds more values than a command's arguments may (app::kMaxArgValues)
//   GET  /events            Server-Sent Events of every event emitted through the handle
//   POST /invoke/plugin:…   the shell services: dialogs answer from the queue below, opener and
//                           process calls are recorded instead of acting
//   GET  /asset/<path>      a local file by absolute (URL-encoded) path, with byte ranges
//   GET  /<page path>       the page files: the embedded table the window serves, or --ui DIR
//   GET  /t/<token>/<page path>  the same files for a browser, which cannot send the header: the
//                           page's relative links keep the token in every file's path
// Test hooks:
//   POST /dev/dialog        body: a path, a list of paths or null: the answer of the next dialog
//   GET  /dev/calls         [{"cmd","args"}] of the opener, process and message calls so far
//   POST /dev/emit          body {"event","payload"}: emits that event to every page
//   POST /dev/hold-progress body true: every export waits after its next running progress event
//                           until body false comes or a cancel is requested
// Every request must carry X-VK-Token with the server's token, else 403, except a GET under
// /t/<token>/ and a GET of /asset/… with ?token=… (a <video src> cannot send a header). A GET of a
// page path with ?token=… (the address that the listening line names, /?token=…) is redirected to
// the same path and query under /t/<token>/. Nothing is kept in the browser: a cookie would also
// reach every other server on 127.0.0.1, whatever its port.
#include <filesystem>
#include <memory>
#include <string>

namespace vk::devserver {

struct Options {
  int port = 0;                // 0: any free port
  std::filesystem::path ui;    // page files; empty: the embedded table
  std::string token;           // empty: a random token
  // Update service overrides for development; empty: the production values.
  std::string update_base;              // scheme and host of the update manifests
  std::string update_pubkey;            // base64 of a minisign public-key file
  std::filesystem::path install_target; // the file an installation replaces
};

// Parses the command line; answers a usage text on error.
struct ParsedOptions {
  Options options;
  std::string error;
};
ParsedOptions parse_options(int argc, char** argv);

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  // Binds 127.0.0.1 and answers the port, or -1.
  int bind();
  // Why bind() failed, naming the port asked for.
  const std::string& bind_error() const;
  // Serves until stop(); blocks.
  void serve();
  void stop();
  const std::string& token() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vk::devserver
