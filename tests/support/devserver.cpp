/*
 * Runs the devserver executable as a child process with its own config and data folders, and lets
 * tests reach it over loopback HTTP. A reader thread copies the child's standard output into a
 * buffer guarded by a mutex and condition variable. The constructor and wait_output block on that
 * buffer, and the constructor takes the port from the listening line. EventStream keeps the body
 * of GET /events on its own thread until it is destroyed.
 */
#include "devserver.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <regex>

namespace vk::test_support {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

Devserver::Devserver(const fs::path& exe, const fs::path& home, std::string token, const std::vector<std::string>& extra)
    : home_(home), token_(std::move(token)) {
  fs::create_directories(home_ / "config");
  fs::create_directories(home_ / "data");
  ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  platform::SpawnOptions options;
  options.in = platform::Stream::Null;
  options.out = platform::Stream::Pipe;
  options.err = platform::Stream::Inherit;
  std::vector<std::string> args = {"--port", "0", "--token", token_};
  args.insert(args.end(), extra.begin(), extra.end());
  auto child = platform::Child::spawn(exe, args, options);
  if (!child) {
    failure_ = "could not start " + exe.string() + ": " + child.error();
    return;
  }
  child_.emplace(std::move(child).value());
  // Drain standard output all along: log lines go there too and must never fill the pipe.
  reader_ = std::thread([this, fd = child_->take_stdout()] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mu_);
      // Zero is end of file and a negative value other than EINTR is an error: both mark the
      // output ended and wake every waiter, so no wait outlasts the child.
      if (n <= 0) {
        ended_ = true;
        cv_.notify_all();
        return;
      }
      out_.append(buf, static_cast<std::size_t>(n));
      cv_.notify_all();
    }
  });
  std::unique_lock lock(mu_);
  const std::regex ready(R"(devserver listening on http://127\.0\.0\.1:(\d+) token=(\S+)\n)");
  std::smatch match;
  // A 30 s timeout fails, and so does ended output even when the line was matched.
  if (!cv_.wait_for(lock, 30s, [&] { return std::regex_search(out_, match, ready) || ended_; }) || ended_) {
    failure_ = "no listening line; output: " + out_;
    return;
  }
  first_line_ = match[0].str();
  // port_ stays 0 whenever the constructor returned early.
  port_ = std::stoi(match[1].str());
}

Devserver::~Devserver() {
  // The child's end of the pipe must close before the reader's read returns and the thread can be
  // joined.
  if (child_) child_->kill_group();
  if (reader_.joinable()) reader_.join();
  child_.reset();
}

void Devserver::kill_abruptly() {
  if (!child_) return;
  ::kill(child_->pid(), SIGKILL);
  (void)child_->wait();
}

std::string Devserver::output() {
  std::lock_guard lock(mu_);
  return out_;
}

bool Devserver::wait_output(const std::string& text) {
  std::unique_lock lock(mu_);
  // Far beyond any loaded machine: the limit only turns a hang into a failure.
  return cv_.wait_for(lock, 2min, [&] { return out_.find(text) != std::string::npos || ended_; }) &&
         out_.find(text) != std::string::npos;
}

httplib::Client Devserver::client(int read_timeout_secs) const {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(read_timeout_secs, 0);
  return c;
}

std::pair<int, std::string> Devserver::post(const std::string& command, const std::string& body,
                                            const std::string& token, int read_timeout_secs) const {
  auto c = client(read_timeout_secs);
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("X-VK-Token", token);
  auto r = c.Post(("/invoke/" + command).c_str(), headers, body, "application/json");
  if (!r) return {0, ""};
  return {r->status, r->body};
}

EventStream::EventStream(int port, const std::string& token)
    : client_(std::make_unique<httplib::Client>("127.0.0.1", port)) {
  thread_ = std::thread([this, token] {
    // Returning true keeps the stream open until stop is called.
    client_->Get("/events", {{"X-VK-Token", token}}, [this](const char* data, std::size_t n) {
      std::lock_guard lock(mu_);
      text_.append(data, n);
      return true;
    });
  });
}

EventStream::~EventStream() {
  // stop must come first, since the Get would otherwise keep the thread from joining.
  client_->stop();
  thread_.join();
}

std::string EventStream::text() const {
  std::lock_guard lock(mu_);
  return text_;
}

}  // namespace vk::test_support
