#include "updater/service.hpp"

#include <exception>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/identity.hpp"
#include "platform/folders.hpp"
#include "platform/replace_file.hpp"

namespace vk::updater {
namespace {

using EasyPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using ListPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kManifestTimeoutSeconds = 60;
// A download that moves less than one byte per second for this long is given up.
constexpr long kStallSeconds = 60;
constexpr std::size_t kMaxManifestBytes = 1 << 20;

EasyPtr new_request(const std::string& url, ListPtr& headers, const char* accept, char* errbuf) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  EasyPtr h(curl_easy_init(), &curl_easy_cleanup);
  if (!h) return h;
  headers.reset(curl_slist_append(nullptr, fmt::format("Accept: {}", accept).c_str()));
  static const std::string agent = fmt::format("{}/{}", identity::kProductName, identity::kVersion);
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h.get(), CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, 5L);
  // Only the web: a manifest must not make us read local files or talk other protocols.
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  return h;
}

std::string curl_failure(CURLcode rc, const char* errbuf) {
  return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
}

bool success_status(long status) { return status >= 200 && status < 300; }

struct ManifestBody {
  std::string text;
  bool too_large = false;
};

std::size_t collect_manifest(char* data, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<ManifestBody*>(user);
  std::size_t len = size * n;
  if (body->text.size() + len > kMaxManifestBytes) {
    body->too_large = true;
    return 0;
  }
  body->text.append(data, len);
  return len;
}

Expected<std::string, std::string> fetch_manifest(const std::string& url) {
  char errbuf[CURL_ERROR_SIZE] = {};
  ListPtr headers(nullptr, &curl_slist_free_all);
  EasyPtr h = new_request(url, headers, "application/json", errbuf);
  if (!h) return unexpected(std::string("Could not start an HTTP request"));
  ManifestBody body;
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, kManifestTimeoutSeconds);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, collect_manifest);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(h.get());
  if (body.too_large) return unexpected(std::string("The update manifest is too large"));
  if (rc != CURLE_OK) return unexpected(fmt::format("Could not fetch the update manifest: {}", curl_failure(rc, errbuf)));
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  if (!success_status(status)) return unexpected(fmt::format("Update manifest request failed with status: {}", status));
  return std::move(body.text);
}

struct Download {
  CURL* handle = nullptr;
  const ChunkCallback* on_chunk = nullptr;
  bool started = false;
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::vector<unsigned char> bytes;
  std::exception_ptr fault;
};

std::size_t collect_download(char* data, std::size_t size, std::size_t n, void* user) {
  auto* d = static_cast<Download*>(user);
  std::size_t len = size * n;
  try {
    if (!d->started) {
      // The status and the announced size are read once, before the first byte is kept.
      d->started = true;
      curl_easy_getinfo(d->handle, CURLINFO_RESPONSE_CODE, &d->status);
      if (!success_status(d->status)) return 0;
      curl_off_t length = -1;
      if (curl_easy_getinfo(d->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        d->content_length = static_cast<std::uint64_t>(length);
    }
    d->bytes.insert(d->bytes.end(), data, data + len);
    if (*d->on_chunk) (*d->on_chunk)(len, d->content_length);
    return len;
  } catch (...) {
    // Nothing may unwind through libcurl; the fault is raised again after the transfer.
    d->fault = std::current_exception();
    return 0;
  }
}

}  // namespace

UpdaterBuilder::UpdaterBuilder(Settings settings, Version current)
    : settings_(std::move(settings)), current_(std::move(current)) {
  if (auto url = update_endpoint(settings_.base, 1)) endpoints_.push_back(*url);
}

Expected<void, std::string> UpdaterBuilder::endpoints(std::vector<std::string> urls) {
  for (const std::string& u : urls) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, u.c_str(), 0); rc != CURLUE_OK)
      return unexpected(fmt::format("Invalid update endpoint {}: {}", u, curl_url_strerror(rc)));
  }
  endpoints_ = std::move(urls);
  return {};
}

void UpdaterBuilder::comparator(Comparator cmp) { comparator_ = std::move(cmp); }

Expected<Updater, std::string> UpdaterBuilder::build() const {
  if (endpoints_.empty()) return unexpected(std::string("No update endpoint is configured"));
  auto key = decode_public_key(settings_.pubkey);
  if (!key) return unexpected(std::move(key).error());
  Updater u;
  u.endpoints_ = endpoints_;
  u.comparator_ = comparator_;
  u.current_ = current_;
  u.key_ = *key;
  u.target_ = settings_.install_target;
  return u;
}

Expected<std::optional<Release>, std::string> Updater::check() const {
  std::string last_error;
  for (const std::string& endpoint : endpoints_) {
    auto text = fetch_manifest(endpoint);
    if (!text) {
      last_error = std::move(text).error();
      continue;
    }
    auto manifest = read_manifest(*text, kPlatform);
    if (!manifest) return unexpected(std::move(manifest).error());
    Release r;
    r.version = manifest->version;
    r.version_text = to_string(manifest->version);
    r.current_version = to_string(current_);
    r.notes = manifest->notes;
    r.date = manifest->pub_date;
    r.download_url = manifest->url;
    r.signature = manifest->signature;
    bool wanted = comparator_ ? comparator_(current_, r) : is_update_allowed(current_, r.version);
    if (!wanted) return std::optional<Release>();
    return std::optional<Release>(std::move(r));
  }
  return unexpected(std::move(last_error));
}

Expected<std::vector<unsigned char>, std::string> Updater::download(const Release& release,
                                                                   const ChunkCallback& on_chunk) const {
  char errbuf[CURL_ERROR_SIZE] = {};
  ListPtr headers(nullptr, &curl_slist_free_all);
  EasyPtr h = new_request(release.download_url, headers, "application/octet-stream", errbuf);
  if (!h) return unexpected(std::string("Could not start an HTTP request"));
  Download d;
  d.handle = h.get();
  d.on_chunk = &on_chunk;
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, collect_download);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  CURLcode rc = curl_easy_perform(h.get());
  if (d.fault) std::rethrow_exception(d.fault);
  if (!d.started) curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &d.status);
  if (d.status != 0 && !success_status(d.status))
    return unexpected(fmt::format("Download request failed with status: {}", d.status));
  if (rc != CURLE_OK) return unexpected(fmt::format("Download failed: {}", curl_failure(rc, errbuf)));
  return std::move(d.bytes);
}

Expected<void, std::string> Updater::verify(const Release& release, std::span<const unsigned char> bytes) const {
  return verify_signature(bytes, release.signature, key_);
}

Expected<void, std::string> Updater::install(std::span<const unsigned char> bytes) const {
  std::filesystem::path target = target_;
  if (target.empty()) {
    auto exe = platform::current_exe();
    if (!exe) return unexpected("Could not find the running executable: " + exe.error());
    target = *exe;
  }
  return platform::replace_executable(target, bytes);
}

}  // namespace vk::updater
