#include "platform/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/panic.hpp"

namespace vk::platform {
namespace {

constexpr std::string_view kTarget = "vola_kesti_lib::platform::http_server";

using Clock = std::chrono::steady_clock;

// When the connection that the current thread is about to serve was accepted.
thread_local Clock::time_point accepted_at;

// The library's connection tasks on at most `max` threads, each made when a task finds no idle
// one, with the moment of accept carried to the thread that serves the connection. A connection
// held open (an event stream) holds its thread, so the threads are not a fixed few; a failed
// thread creation leaves the task queued for a thread that ends, and is tried again with the next
// task or when the server is idle.
class BoundedPool : public httplib::TaskQueue {
 public:
  explicit BoundedPool(std::size_t max) : max_(std::max<std::size_t>(max, 1)) { threads_.reserve(max_); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    tasks_.push_back({std::move(fn), Clock::now()});
    grow();
    ready_.notify_one();
  }

  void on_idle() override {
    std::lock_guard lock(mu_);
    grow();
  }

  // Runs what is queued (the library has stopped: each connection closes at once) and joins.
  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

 private:
  struct Task {
    std::function<void()> fn;
    Clock::time_point accepted;
  };

  // Under mu_: one more thread when the idle ones cannot take every queued task.
  void grow() {
    if (stopping_ || tasks_.size() <= idle_ || threads_.size() >= max_) return;
    try {
      threads_.emplace_back([this] { work(); });
      if (failing_) log::info(kTarget, "connection threads can be made again ({} running)", threads_.size());
      failing_ = false;
    } catch (const std::exception& e) {
      if (!failing_)
        log::warn(kTarget, "no new connection thread ({} running), connections wait: {}", threads_.size(), e.what());
      failing_ = true;
    }
  }

  void work() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mu_);
        ++idle_;
        ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        --idle_;
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      accepted_at = task.accepted;
      core::run_guarded(task.fn);
    }
  }

  const std::size_t max_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  bool failing_ = false;
};

// Waits until `sock` is ready for `events` or `until` has passed; a time already past still looks
// once, so data that has arrived is read whatever the clock says.
bool wait_for(int sock, short events, Clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{sock, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, std::min<long long>(left, 60000))));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
    if (n == 0 && left <= 0) return false;
  }
}

void address_of(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int r = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                     : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  if (r != 0) return;
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text.data(), text.size());
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text.data(), text.size());
    port = ntohs(a->sin6_port);
  }
  ip = text.data();
}

// The requests of one connection: every read of a request must be done by its deadline and stay
// within its allowance (the head limit, then the body's stated length); each write may wait for
// the peer as long as the server's write timeout. Bytes read ahead stay for the next request.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(int sock, std::chrono::microseconds write_timeout) : sock_(sock), write_timeout_(write_timeout) {}

  void begin_request(Clock::time_point deadline) {
    deadline_ = deadline;
    allowance_ = kHeadLimit;
  }
  // The head has been read: what the request may still read.
  void allow(std::size_t bytes) { allowance_ = bytes; }
  // The answer goes out before the request has been read whole: nothing after it can be read.
  void end_connection() { ended_ = true; }

  bool ended() const { return ended_ || expired_; }
  bool has_buffered() const { return begin_ < end_; }

  bool is_readable() const override { return begin_ < end_ || wait_for(sock_, POLLIN, deadline_); }
  bool is_writable() const override { return wait_for(sock_, POLLOUT, Clock::now() + write_timeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (allowance_ == 0) {
      ended_ = true;
      return -1;
    }
    if (begin_ == end_) {
      if (!wait_for(sock_, POLLIN, deadline_)) {
        expired_ = true;
        return -1;
      }
      ssize_t n;
      do n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min({size, end_ - begin_, allowance_});
    std::copy_n(buffer_.data() + begin_, n, ptr);
    begin_ += n;
    allowance_ -= n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  int sock_;
  std::chrono::microseconds write_timeout_;
  Clock::time_point deadline_;
  std::size_t allowance_ = kHeadLimit;
  std::array<char, 4096> buffer_{};
  std::size_t begin_ = 0, end_ = 0;
  bool expired_ = false;
  bool ended_ = false;
};

// The stream of the request that the current thread is serving, for the screen that the library
// calls in between.
thread_local DeadlineStream* current_stream = nullptr;

// The methods whose body the library reads (all others leave it unread).
bool reads_body(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

// A Content-Length of decimal digits only.
std::optional<std::uint64_t> stated_length(const std::string& text) {
  std::uint64_t n = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || at != end) return std::nullopt;
  return n;
}

// The library cuts the ranges a request asks for out of every answer without holding them
// against the length: a start past the end wraps round to a huge length and an empty body, and
// several ranges are announced at one length and sent at another. Handlers that serve ranges
// read the Range header themselves; everything else is answered whole.
void leave_ranges_to_handlers(httplib::Request& req) { req.ranges.clear(); }

}  // namespace

DeadlineHttpServer::DeadlineHttpServer(HttpLimits limits) : limits_(limits) {
  new_task_queue = [threads = limits.threads] { return std::make_unique<BoundedPool>(threads).release(); };
  // The library's default adds SO_REUSEPORT, with which a second server binds a port that this
  // one listens on and takes half of its connections. SO_REUSEADDR alone still lets a restarted
  // server take its port back from connections that are closing.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // A queued connection that found no thread is tried again now and then.
  set_idle_interval(1);
  Server::set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return screen(req, res); });
}

void DeadlineHttpServer::set_gate(HandlerWithResponse gate) { gate_ = std::move(gate); }

httplib::Server::HandlerResponse DeadlineHttpServer::screen(const httplib::Request& req, httplib::Response& res) {
  DeadlineStream& stream = *current_stream;
  const bool chunked = req.has_header("Transfer-Encoding");
  const bool has_length = req.has_header("Content-Length");
  const std::optional<std::uint64_t> length = stated_length(req.get_header_value("Content-Length"));
  const bool body_follows = chunked || (has_length && length != std::uint64_t{0});
  auto end_connection = [&] {
    res.set_header("Connection", "close");
    stream.end_connection();
  };
  auto refuse = [&](int status) {
    res.status = status;
    end_connection();
    return HandlerResponse::Handled;
  };
  if (gate_ && gate_(req, res) == HandlerResponse::Handled) {
    if (body_follows) end_connection();
    return HandlerResponse::Handled;
  }
  if (!reads_body(req.method)) {
    // The library never reads a body here: it would be taken for the next request.
    if (body_follows) end_connection();
    stream.allow(0);
    return HandlerResponse::Unhandled;
  }
  // Only a stated length can be refused before the body is read.
  if (chunked || !has_length) return refuse(411);
  if (!length) return refuse(400);
  if (*length > limits_.body) return refuse(413);
  stream.allow(static_cast<std::size_t>(*length));
  return HandlerResponse::Unhandled;
}

bool DeadlineHttpServer::listen_after_bind() {
  if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
  return Server::listen_after_bind();
}

bool DeadlineHttpServer::process_and_close_socket(socket_t sock) {
  const std::chrono::microseconds write_timeout =
      std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_);
  Clock::time_point start = accepted_at == Clock::time_point() ? Clock::now() : accepted_at;
  DeadlineStream stream(sock, write_timeout);
  current_stream = &stream;
  bool ok = false;
  for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
    const Clock::time_point deadline = start + limits_.request;
    // A connection that sends nothing (more) ends quietly, without an answer.
    if (!stream.has_buffered() && !wait_for(sock, POLLIN, deadline)) break;
    stream.begin_request(deadline);
    bool closed = false;
    ok = process_request(stream, left == 1, closed, leave_ranges_to_handlers);
    if (!ok || closed || stream.ended()) break;
    start = Clock::now();
  }
  current_stream = nullptr;
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace vk::platform
