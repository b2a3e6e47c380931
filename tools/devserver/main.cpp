#include <csignal>
#include <cstdio>

#include "core/log.hpp"
#include "core/panic.hpp"
#include "platform/folders.hpp"
#include "server.hpp"

int main(int argc, char** argv) {
  auto parsed = vk::devserver::parse_options(argc, argv);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    return 2;
  }
  // A peer that drops its connection then fails the write instead of killing the process with
  // SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  vk::devserver::Server server(parsed.options);
  // Logging is configured now: faults that escape every guard are logged before the abort.
  vk::core::install_panic_hook();
  const int port = server.bind();
  if (port < 0) {
    std::fprintf(stderr, "devserver: %s\n", server.bind_error().c_str());
    return 1;
  }
  std::printf("devserver listening on http://127.0.0.1:%d token=%s\n", port, server.token().c_str());
  std::fflush(stdout);
  server.serve();
  return 0;
}
