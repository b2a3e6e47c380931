#pragma once
// Test fixtures for updates: key pairs and signatures made by the real minisign program, and a
// loopback update host serving latest.json and release payloads.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include "temp_dir.hpp"

namespace vk::updater::fixtures {
namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}
inline void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A key pair made by minisign itself, without a password.
struct KeyPair {
  fs::path pub, sec;
  std::string pubkey_b64() const { return base64(read_file(pub)); }
  // Base64 of the signature file; `legacy` makes a plain Ed25519 ("Ed") signature instead of the
  // default prehashed one ("ED"). The trusted comment names the release's version.
  std::string sign(const fs::path& file, bool legacy, std::string_view version = "1.0.1") const {
    return sign_with_comment(file, legacy, fmt::format("release of the day version:{}", version));
  }
  // As above with the given trusted comment; none leaves minisign's own ("timestamp:... file:...").
  std::string sign_with_comment(const fs::path& file, bool legacy, const std::optional<std::string>& comment) const {
    fs::path sig = file;
    sig += legacy ? ".ed.minisig" : ".ED.minisig";
    run(fmt::format("'{}' -S -q {} -s '{}' -m '{}' -x '{}' {}", VK_MINISIGN, legacy ? "-l" : "", sec.string(),
                    file.string(), sig.string(), comment ? fmt::format("-t '{}'", *comment) : ""));
    return base64(read_file(sig));
  }
};

// A fresh key pair `name`.pub / `name`.key in `dir`.
inline KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  run(fmt::format("'{}' -G -W -p '{}' -s '{}' </dev/null >/dev/null", VK_MINISIGN, k.pub.string(), k.sec.string()));
  return k;
}

// The update host: a manifest at /updater-v1/latest.json and payloads under /files/, each sent
// with Content-Length or chunked without it; under /length/<value>/ a payload is sent with that
// Content-Length header text and ends when the connection closes; under /stalled/ a payload's
// first piece is sent and the rest only once the gate opens; under /trickle/ a payload is sent three
// bytes at a time with a pause of 200 ms after each (about 15 bytes a second), until the gate opens
// or, for a client that never gives up, for half a minute, after which the connection is closed
// short of the body's end; /moved/<n>, with anything after it, redirects to the n-th address given
// to redirect().
class UpdateHost {
 public:
  UpdateHost() {
    http_.Get("/updater-v1/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      ++manifest_requests_;
      res.status = manifest_status_;
      res.set_content(manifest_, "application/json");
    });
    http_.Get(R"(/moved/(\d+)(/.*)?)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.set_redirect(redirects_.at(std::stoul(req.matches[1])), 302);
    });
    http_.Get(R"(/length/([^/]*)/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = std::make_shared<std::string>(file(req.matches[2]));
      res.set_header("Content-Length", req.matches[1]);
      res.set_content_provider("application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        return sink.write(body->data() + offset, std::min<std::size_t>(7000, body->size() - offset));
      });
    });
    http_.Get(R"(/stalled/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = std::make_shared<std::string>(file(req.matches[1]));
      res.set_chunked_content_provider("application/octet-stream", [this, body](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write(body->data(), 1000);
        std::unique_lock lock(mu_);
        gate_cv_.wait(lock, [this] { return gate_open_; });
        return false;  // the client has given up by now
      });
    });
    http_.Get(R"(/trickle/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = std::make_shared<std::string>(file(req.matches[1]));
      res.set_chunked_content_provider("application/octet-stream", [this, body](std::size_t offset, httplib::DataSink& sink) {
        constexpr std::size_t kPiece = 3, kPieces = 150;
        if (offset >= kPiece * kPieces || !sink.write(body->data() + offset, kPiece)) return false;
        std::unique_lock lock(mu_);
        return !gate_cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return gate_open_; });
      });
    });
    http_.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        res.set_content("not here", "text/plain");
        return;
      }
      auto body = std::make_shared<std::string>(it->second);
      if (with_length_) {
        res.set_content(*body, "application/octet-stream");
        return;
      }
      res.set_chunked_content_provider("application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        std::size_t n = std::min<std::size_t>(7000, body->size() - offset);
        return sink.write(body->data() + offset, n);
      });
    });
    // The socket listens once bound, so requests queue until the thread accepts them.
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
  }
  ~UpdateHost() {
    open_gate();
    http_.stop();
    thread_.join();
  }
  void open_gate() {
    std::lock_guard lock(mu_);
    gate_open_ = true;
    gate_cv_.notify_all();
  }
  int manifest_requests() {
    std::lock_guard lock(mu_);
    return manifest_requests_;
  }
  // The path of a redirect to `to`.
  std::string redirect(std::string to) {
    std::lock_guard lock(mu_);
    redirects_.push_back(std::move(to));
    return fmt::format("/moved/{}", redirects_.size() - 1);
  }
  std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }
  void set_manifest(std::string json, int status = 200) {
    std::lock_guard lock(mu_);
    manifest_ = std::move(json);
    manifest_status_ = status;
  }
  void put(const std::string& name, std::string bytes) {
    std::lock_guard lock(mu_);
    files_[name] = std::move(bytes);
  }
  void send_length(bool on) {
    std::lock_guard lock(mu_);
    with_length_ = on;
  }

 private:
  httplib::Server http_;
  std::thread thread_;
  int port_ = -1;
  std::mutex mu_;
  std::string manifest_;
  int manifest_status_ = 200;
  std::map<std::string, std::string> files_;
  bool with_length_ = true;
  int manifest_requests_ = 0;
  std::vector<std::string> redirects_;
  std::condition_variable gate_cv_;
  bool gate_open_ = false;

  std::string file(const std::string& name) {
    std::lock_guard lock(mu_);
    return files_.at(name);
  }
};

}  // namespace vk::updater::fixtures
