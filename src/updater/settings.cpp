/*
 * Formats the manifest address for a major version and has curl's URL parser check it before
 * returning it.
 */
#include "updater/settings.hpp"

#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

namespace vk::updater {

Expected<std::string, std::string> update_endpoint(std::string_view base, std::uint64_t major) {
  std::string text = fmt::format("{}/updater-v{}/latest.json", base, major);
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return unexpected(std::string("Invalid update endpoint: out of memory"));
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    return unexpected(fmt::format("Invalid update endpoint: {}", curl_url_strerror(rc)));
  return text;
}

}  // namespace vk::updater
