#pragma once
// The real devserver executable, started with its own per-user folders and reached over loopback
// HTTP as the page reaches it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "platform/process.hpp"

namespace vk::test_support {

class Devserver {
 public:
  // Starts `exe` on any free port with `token`, XDG_CONFIG_HOME at home/config and XDG_DATA_HOME
  // at home/data (both made first), and waits for its listening line. The environment is set in
  // this process, which the child inherits: start it before the test runs threads of its own.
  // `extra` follows the port and token on the command line.
  Devserver(const std::filesystem::path& exe, const std::filesystem::path& home, std::string token = "t0k",
            const std::vector<std::string>& extra = {});
  ~Devserver();
  Devserver(const Devserver&) = delete;
  Devserver& operator=(const Devserver&) = delete;

  // Why the server is not listening; "" when it is.
  const std::string& failure() const { return failure_; }
  int port() const { return port_; }
  // The server's process id (-1 when it did not start).
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  const std::string& token() const { return token_; }
  const std::filesystem::path& home() const { return home_; }
  // The listening line, with its newline.
  const std::string& first_line() const { return first_line_; }
  // Everything written to standard output so far.
  std::string output();
  // Standard output arrives through a pipe, some time after the answer: waits up to 20 s for
  // `text` in it.
  bool wait_output(const std::string& text);

  // Ends the server process alone with SIGKILL, as a crash would, and reaps it; what it started
  // is left to its own fate.
  void kill_abruptly();

  httplib::Client client(int read_timeout_secs = 30) const;
  // POST /invoke/<command> with `body` and the token (none when empty): the status and the
  // response body, or {0, ""} when the request failed.
  std::pair<int, std::string> post(const std::string& command, const std::string& body) const {
    return post(command, body, token_);
  }
  std::pair<int, std::string> post(const std::string& command, const std::string& body, const std::string& token,
                                   int read_timeout_secs = 30) const;

  // The envelope ({"ok":…}) that the command answers to `args`, expecting a 200; null when the
  // request failed. Keys keep the server's order unless J says otherwise.
  template <class J = core::json::Json>
  J invoke(const std::string& command, const J& args, int read_timeout_secs = 60) const {
    auto [status, body] = post(command, args.dump(), token_, read_timeout_secs);
    EXPECT_NE(status, 0) << command << ": no answer";
    if (status == 0) return nullptr;
    EXPECT_EQ(status, 200) << command << ": " << body;
    return J::parse(body);
  }

 private:
  std::filesystem::path home_;
  std::string token_;
  std::optional<platform::Child> child_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  bool ended_ = false;
  std::string failure_;
  std::string first_line_;
  int port_ = 0;
};

// Everything GET /events sends while the object lives, as the page's stream reader receives it.
class EventStream {
 public:
  EventStream(int port, const std::string& token);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  std::string text() const;

 private:
  std::unique_ptr<httplib::Client> client_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace vk::test_support
