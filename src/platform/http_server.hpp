#pragma once
// A loopback HTTP server that local clients can neither starve nor exhaust. The library's server
// waits for every line of a request afresh, reads a request line, a header or a body of any length
// whole into memory, and shares its port with any other socket that asks for it (SO_REUSEPORT).
// Here:
// - A request must arrive whole within a limit: the first from the moment its connection was
//   accepted (time spent waiting for a free thread counts), every following one on a kept
//   connection from the end of the answer before it. A connection that sends nothing is closed
//   when its limit passes; an answer that is being written (an event stream) has no limit.
// - A request's head is at most kHeadLimit bytes. A body must state its length, at most the body
//   limit, else 411 or 413. An answer given before the body was read (those two, or the gate's)
//   ends the connection, so that body is never read.
// - At most `threads` connections are served at once, each on a thread made when one is needed;
//   the others wait for a thread in the order they came. A thread that cannot be made (the
//   system's limit) leaves its connection waiting for one that ends; the server goes on.
// - A port that another socket holds is not shared: binding it fails.
// - The library applies no byte ranges: a handler that serves them reads the Range header.
#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace vk::platform {

struct HttpLimits {
  std::chrono::milliseconds request = std::chrono::seconds(5);
  std::size_t body = std::size_t{1} << 20;
  std::size_t threads = CPPHTTPLIB_THREAD_POOL_COUNT;
};

// Request line and headers together.
inline constexpr std::size_t kHeadLimit = 64 * 1024;

class DeadlineHttpServer : public httplib::Server {
 public:
  explicit DeadlineHttpServer(HttpLimits limits = {});

  // Looks at every request once its head has arrived, before its body is read: the place to
  // refuse a request that lacks its credentials. An answer given here (Handled) goes out without
  // the body being read, and ends the connection when a body follows.
  void set_gate(HandlerWithResponse gate);
  // The gate above takes its place: the limits on bodies are checked there.
  Server& set_pre_routing_handler(HandlerWithResponse) = delete;
  // Serves until stop(), with room for a burst of connections: the library's listening backlog
  // of 5 leaves any more waiting for their client to try again, a second or more later.
  bool listen_after_bind();

 private:
  bool process_and_close_socket(socket_t sock) override;
  HandlerResponse screen(const httplib::Request& req, httplib::Response& res);

  HttpLimits limits_;
  HandlerWithResponse gate_;
};

}  // namespace vk::platform
