#pragma once
// A loopback HTTP server whose connections cannot hold their threads by sending a request slowly.
// The library's server gives each connection a thread from a fixed pool and waits for every line
// of a request afresh, so a few idle local clients that send a header line now and then keep every
// thread busy and real requests wait for ever. Here a request must arrive whole within a limit:
// the first from the moment its connection was accepted (time spent waiting for a free thread
// counts), every following one on a kept connection from the end of the answer before it.
#include <httplib.h>

#include <chrono>

namespace vk::platform {

class DeadlineHttpServer : public httplib::Server {
 public:
  explicit DeadlineHttpServer(std::chrono::milliseconds request_limit = std::chrono::seconds(5));

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::chrono::milliseconds request_limit_;
};

}  // namespace vk::platform
