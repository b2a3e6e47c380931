#pragma once
// The update service: asks the update host for the newest release, downloads it, verifies its
// minisign signature and puts it in place of the installed executable.
//
//   UpdaterBuilder builder(settings, current);
//   if (auto set = builder.endpoints({url}); !set) return set.error();  // a URL that does not parse
//   auto updater = builder.build();
//   auto release = updater->check();                    // no release, or the one the host offers
//   auto bytes = updater->download(**release, on_chunk);  // 2xx only
//   updater->verify(**release, *bytes); updater->install(*bytes);
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/semver.hpp"
#include "updater/settings.hpp"

namespace vk::updater {

// A release the service reported, with everything needed to download and install it.
struct Release {
  std::string version_text;     // as the manifest writes it, not judged here
  std::string current_version;  // the running version's text
  std::optional<std::string> notes;
  std::optional<DateTime> date;
  std::string download_url;
  std::string signature;
};

// Called after each chunk with its length and the announced Content-Length (if any).
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> content_length)>;

class Updater {
 public:
  // Fetches the manifest from the first endpoint that answers and reports the release it offers,
  // whatever its version: which versions may be installed is the caller's policy. No release when
  // the host answers 204 No Content, as update hosts do when they have nothing to offer.
  Expected<std::optional<Release>, std::string> check() const;
  // Downloads the release into memory, up to the settings' ceiling; a status outside 2xx fails
  // with "Download request failed with status: {}".
  Expected<std::vector<unsigned char>, std::string> download(const Release& release, const ChunkCallback& on_chunk) const;
  // The signature over the bytes, and the one over its trusted comment, whatever that comment says.
  Expected<void, std::string> verify(const Release& release, std::span<const unsigned char> bytes) const;
  // Replaces the install target with `bytes` (which must have been verified).
  Expected<void, std::string> install(std::span<const unsigned char> bytes) const;

 private:
  friend class UpdaterBuilder;
  std::vector<std::string> endpoints_;
  Version current_;
  PublicKey key_;
  Settings settings_;
};

class UpdaterBuilder {
 public:
  UpdaterBuilder(Settings settings, Version current);
  // Replaces the manifest addresses; each must parse as a URL.
  Expected<void, std::string> endpoints(std::vector<std::string> urls);
  Expected<Updater, std::string> build() const;

 private:
  Settings settings_;
  Version current_;
  std::vector<std::string> endpoints_;
};

}  // namespace vk::updater
