#pragma once
// Where updates come from and what they replace: the update host, the key that signs releases,
// and the file an installation replaces. Production values are constants of the build; a
// development host may point them elsewhere.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace vk::updater {

// The update host: scheme and host, no trailing "/".
inline constexpr std::string_view kProductionBase = "https://updates.volakesti.app";
// Base64 of the minisign public-key file (comment line and key line) whose secret key signs our
// releases. Public by nature; the secret key is kept offline.
inline constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjE3MTgwRTc3QzcxODMyRApSV1F0ZzNGODU0QnhZU2pw"
    "WW55T0U3K2pvNC9SaDhibU5nR2dTMmFUMGFwZnI5ejQvY1dySXpRNgo=";
// The manifest's platform entry for this build.
inline constexpr std::string_view kPlatform = "linux-x86_64";
// The largest release a download accepts. A release is this one executable, a few tens of MB even
// with its page and debug sections; the ceiling leaves ample room to grow (FFmpeg and FFprobe
// beside it would still fit) while a host that sends without end is stopped long before the
// memory that holds the download runs out.
inline constexpr std::uint64_t kMaxDownloadBytes = std::uint64_t{256} << 20;
// A manifest or download that averages under kLowSpeedFloor bytes a second for this long is given
// up: a host that has stopped sending, or that sends too slowly to be of use.
inline constexpr std::chrono::seconds kStallTimeout{60};
inline constexpr std::uint64_t kLowSpeedFloor = 1024;

struct Settings {
  std::string base{kProductionBase};
  std::string pubkey{kPublicKey};
  std::filesystem::path install_target;  // empty: the running executable
  std::string current_version;           // empty: the package version
  std::uint64_t max_download_bytes = kMaxDownloadBytes;
  std::chrono::seconds stall_timeout = kStallTimeout;
  // "host:port:address" entries that send a host name to a fixed address (development hosts and
  // tests standing in for a remote host).
  std::vector<std::string> pinned_hosts;
};

// The manifest address for a running major version: "{base}/updater-v{major}/latest.json",
// checked by the URL parser ("Invalid update endpoint: {}" with its message).
Expected<std::string, std::string> update_endpoint(std::string_view base, std::uint64_t major);

}  // namespace vk::updater
