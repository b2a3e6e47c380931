#pragma once
// Test fixtures for updates: key pairs and signatures made by the real minisign program, and a
// loopback update host serving latest.json and release payloads.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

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
  // default prehashed one ("ED").
  std::string sign(const fs::path& file, bool legacy) const {
    fs::path sig = file;
    sig += legacy ? ".ed.minisig" : ".ED.minisig";
    run(fmt::format("'{}' -S -q {} -s '{}' -m '{}' -x '{}' -t 'release of the day'", VK_MINISIGN, legacy ? "-l" : "",
                    sec.string(), file.string(), sig.string()));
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
// with Content-Length or chunked without it.
class UpdateHost {
 public:
  UpdateHost() {
    http_.Get("/updater-v1/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.status = manifest_status_;
      res.set_content(manifest_, "application/json");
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
    http_.stop();
    thread_.join();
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
};

}  // namespace vk::updater::fixtures
