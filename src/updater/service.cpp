#include "updater/service.hpp"

#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/identity.hpp"
#include "core/text.hpp"
#include "platform/folders.hpp"
#include "platform/replace_file.hpp"

namespace vk::updater {
namespace {

using core::text::ascii_iequals;
using EasyPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using ListPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kManifestTimeoutSeconds = 60;
constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr int kMaxRedirects = 5;

// 127.0.0.0/8 written as exactly a dotted quad of decimal numbers: a name that only begins like
// one (127.0.0.1.example.invalid) is a remote host.
bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  unsigned first = 0;
  for (;;) {
    std::size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value > 255) return false;
    if (parts++ == 0) first = value;
    if (dot == std::string_view::npos) break;
    if (parts == 4) return false;
    host.remove_prefix(dot + 1);
  }
  return parts == 4 && first == 127;
}

bool is_loopback_host(std::string_view host) {
  return ascii_iequals(host, "localhost") || host == "[::1]" || is_loopback_ipv4(host);
}

// Updates are code: they travel over https only. Plain http is for this machine alone (tests and
// development hosts), and every address of a redirect chain is held to the same rule, before
// anything is looked up or connected to.
Expected<void, std::string> check_address(const char* url) {
  UrlPtr parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK)
    return unexpected(fmt::format("Refused the address {}: it does not parse", url));
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  const std::string scheme_text = scheme ? scheme : "";
  const std::string host_text = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (ascii_iequals(scheme_text, "https")) return {};
  if (ascii_iequals(scheme_text, "http") && is_loopback_host(host_text)) return {};
  return unexpected(fmt::format("Refused the address {}: updates are fetched over https only", url));
}

// One request: its handle and the lists and state the handle points at while it runs.
struct Request {
  EasyPtr handle{nullptr, &curl_easy_cleanup};
  ListPtr headers{nullptr, &curl_slist_free_all};
  ListPtr pinned{nullptr, &curl_slist_free_all};
  std::string refusal;  // the address refused, when one was
  char errbuf[CURL_ERROR_SIZE] = {};

  // The failure text of a transfer that ended with `rc`: the refused address, or libcurl's text.
  std::string failure(CURLcode rc) const {
    if (!refusal.empty()) return refusal;
    return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  }
};

// A response that sends us elsewhere; its body is not the answer and is passed over.
bool is_redirect(CURL* h) {
  long status = 0;
  char* next = nullptr;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
  return status >= 300 && status < 400 && next != nullptr;
}

// Runs the request from `url` on, following redirects here rather than in libcurl so that each
// address is checked before it is looked up or connected to. A refused address ends the transfer
// with CURLE_OK and leaves its text in `r.refusal`.
CURLcode perform(Request& r, std::string url) {
  CURL* h = r.handle.get();
  for (int redirects = 0;; ++redirects) {
    if (auto allowed = check_address(url.c_str()); !allowed) {
      r.refusal = std::move(allowed).error();
      return CURLE_OK;
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK || !is_redirect(h)) return rc;
    if (redirects == kMaxRedirects) {
      std::snprintf(r.errbuf, sizeof r.errbuf, "Maximum (%d) redirects followed", kMaxRedirects);
      return CURLE_TOO_MANY_REDIRECTS;
    }
    char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    url = next;
  }
}

bool new_request(Request& r, const Settings& settings, const char* accept) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  r.handle.reset(curl_easy_init());
  if (!r.handle) return false;
  CURL* h = r.handle.get();
  r.headers.reset(curl_slist_append(nullptr, fmt::format("Accept: {}", accept).c_str()));
  if (!r.headers) return false;
  for (const std::string& entry : settings.pinned_hosts) {
    // Appending keeps the head of a list, and makes the head of an empty one.
    curl_slist* head = curl_slist_append(r.pinned.get(), entry.c_str());
    if (!head) return false;
    if (!r.pinned) r.pinned.reset(head);
  }
  static const std::string agent = fmt::format("{}/{}", identity::kProductName, identity::kVersion);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, r.headers.get());
  curl_easy_setopt(h, CURLOPT_RESOLVE, r.pinned.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, r.errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Redirects are followed by perform(), which checks each address first.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Only the web: a manifest must not make us read local files or talk other protocols.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // A host that averages under the floor for the whole stall time, whether it has stopped or
  // only trickles, would hold the transfer for hours: it is given up.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(kLowSpeedFloor));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_timeout.count()));
  return true;
}

bool success_status(long status) { return status >= 200 && status < 300; }

struct ManifestBody {
  CURL* handle = nullptr;
  std::string text;
  bool too_large = false;
};

std::size_t collect_manifest(char* data, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<ManifestBody*>(user);
  std::size_t len = size * n;
  if (is_redirect(body->handle)) return len;
  if (body->text.size() + len > kMaxManifestBytes) {
    body->too_large = true;
    return 0;
  }
  body->text.append(data, len);
  return len;
}

// The manifest's text; none when the host answers that it has nothing to offer (204 No Content).
Expected<std::optional<std::string>, std::string> fetch_manifest(const std::string& url, const Settings& settings) {
  Request r;
  if (!new_request(r, settings, "application/json")) return unexpected(std::string("Could not start an HTTP request"));
  ManifestBody body;
  body.handle = r.handle.get();
  curl_easy_setopt(r.handle.get(), CURLOPT_TIMEOUT, kManifestTimeoutSeconds);
  curl_easy_setopt(r.handle.get(), CURLOPT_WRITEFUNCTION, collect_manifest);
  curl_easy_setopt(r.handle.get(), CURLOPT_WRITEDATA, &body);
  CURLcode rc = perform(r, url);
  if (body.too_large) return unexpected(std::string("The update manifest is too large"));
  if (rc != CURLE_OK || !r.refusal.empty()) return unexpected(fmt::format("Could not fetch the update manifest: {}", r.failure(rc)));
  long status = 0;
  curl_easy_getinfo(r.handle.get(), CURLINFO_RESPONSE_CODE, &status);
  if (!success_status(status)) return unexpected(fmt::format("Update manifest request failed with status: {}", status));
  if (status == 204) return std::optional<std::string>();
  return std::optional<std::string>(std::move(body.text));
}

// The announced size: a Content-Length of decimal digits only; anything else announces nothing.
std::optional<std::uint64_t> decimal_length(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
    value.remove_suffix(1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

struct Download {
  CURL* handle = nullptr;
  const ChunkCallback* on_chunk = nullptr;
  std::uint64_t max_bytes = 0;
  bool started = false;
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::vector<unsigned char> bytes;
  std::string refusal;
  std::exception_ptr fault;
};

std::size_t read_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* d = static_cast<Download*>(user);
  std::string_view line(data, size * n);
  // Each response of a redirect chain announces its own size.
  if (line.starts_with("HTTP/")) d->content_length.reset();
  if (std::size_t colon = line.find(':'); colon != std::string_view::npos && ascii_iequals(line.substr(0, colon), "content-length"))
    d->content_length = decimal_length(line.substr(colon + 1));
  return size * n;
}

std::size_t collect_download(char* data, std::size_t size, std::size_t n, void* user) {
  auto* d = static_cast<Download*>(user);
  std::size_t len = size * n;
  try {
    if (is_redirect(d->handle)) return len;
    if (!d->started) {
      // The status and the announced size are read once, before the first byte is kept.
      d->started = true;
      curl_easy_getinfo(d->handle, CURLINFO_RESPONSE_CODE, &d->status);
      if (!success_status(d->status)) return 0;
      if (d->content_length && *d->content_length > d->max_bytes) {
        d->refusal = fmt::format("Download refused: the update announces {} bytes, more than the {} allowed",
                                 *d->content_length, d->max_bytes);
        return 0;
      }
      if (d->content_length) d->bytes.reserve(static_cast<std::size_t>(*d->content_length));
    }
    if (len > d->max_bytes - d->bytes.size()) {
      d->refusal = fmt::format("Download refused: the update is larger than the {} bytes allowed", d->max_bytes);
      return 0;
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

Expected<Updater, std::string> UpdaterBuilder::build() const {
  if (endpoints_.empty()) return unexpected(std::string("No update endpoint is configured"));
  auto key = decode_public_key(settings_.pubkey);
  if (!key) return unexpected(std::move(key).error());
  Updater u;
  u.endpoints_ = endpoints_;
  u.current_ = current_;
  u.key_ = *key;
  u.settings_ = settings_;
  return u;
}

Expected<std::optional<Release>, std::string> Updater::check() const {
  std::string last_error;
  for (const std::string& endpoint : endpoints_) {
    auto text = fetch_manifest(endpoint, settings_);
    if (!text) {
      last_error = std::move(text).error();
      continue;
    }
    if (!*text) return std::optional<Release>();
    auto manifest = read_manifest(**text, kPlatform);
    if (!manifest) return unexpected(std::move(manifest).error());
    Release r;
    r.version_text = std::move(manifest->version);
    r.current_version = current_.text();
    r.notes = manifest->notes;
    r.date = manifest->pub_date;
    r.download_url = manifest->url;
    r.signature = manifest->signature;
    return std::optional<Release>(std::move(r));
  }
  return unexpected(std::move(last_error));
}

Expected<std::vector<unsigned char>, std::string> Updater::download(const Release& release,
                                                                   const ChunkCallback& on_chunk) const {
  Request r;
  if (!new_request(r, settings_, "application/octet-stream"))
    return unexpected(std::string("Could not start an HTTP request"));
  CURL* h = r.handle.get();
  // The size is read from the header here, so that one that is not a decimal number counts as
  // not announced instead of failing the transfer; the body then ends when the host closes the
  // connection, and a body that falls short of an announced size is refused below.
  curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  if (!curl_slist_append(r.headers.get(), "Connection: close")) return unexpected(std::string("Could not start an HTTP request"));
  Download d;
  d.handle = h;
  d.on_chunk = &on_chunk;
  d.max_bytes = settings_.max_download_bytes;
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, read_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &d);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_download);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &d);
  CURLcode rc = perform(r, release.download_url);
  if (d.fault) std::rethrow_exception(d.fault);
  if (!d.refusal.empty()) return unexpected(std::move(d.refusal));
  // A refused or one too many redirect leaves the redirect's own status behind: that is not the
  // failure.
  if (!r.refusal.empty() || rc == CURLE_TOO_MANY_REDIRECTS) return unexpected(fmt::format("Download failed: {}", r.failure(rc)));
  if (!d.started) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &d.status);
  if (d.status != 0 && !success_status(d.status))
    return unexpected(fmt::format("Download request failed with status: {}", d.status));
  if (rc != CURLE_OK) return unexpected(fmt::format("Download failed: {}", r.failure(rc)));
  if (d.content_length && *d.content_length != d.bytes.size())
    return unexpected(fmt::format("Download failed: received {} of the {} bytes announced", d.bytes.size(), *d.content_length));
  return std::move(d.bytes);
}

Expected<void, std::string> Updater::verify(const Release& release, std::span<const unsigned char> bytes) const {
  // Whatever the trusted comment says is accepted: the manifest does not ask the publisher for
  // anything in it, and minisign's own comment (time stamp and file name) is the usual one.
  auto comment = verify_signature(bytes, release.signature, key_);
  if (!comment) return unexpected(std::move(comment).error());
  return {};
}

Expected<void, std::string> Updater::install(std::span<const unsigned char> bytes) const {
  std::filesystem::path target = settings_.install_target;
  if (target.empty()) {
    auto exe = platform::current_exe();
    if (!exe) return unexpected("Could not find the running executable: " + exe.error());
    target = *exe;
  }
  return platform::replace_executable(target, bytes);
}

}  // namespace vk::updater
