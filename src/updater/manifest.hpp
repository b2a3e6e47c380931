#pragma once
// The release manifest ("latest.json") as the update host publishes it, and the release date's
// two text forms: RFC 3339 in the manifest, "2025-01-02 9:05:00.25 +00:00:00" towards the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "updater/semver.hpp"

namespace vk::updater {

// A date and time with its offset from UTC, as written (not converted to UTC).
struct DateTime {
  std::int32_t year = 0;
  std::uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;
  bool operator==(const DateTime&) const = default;
};

Expected<DateTime, std::string> parse_rfc3339(std::string_view text);
// "2025-01-02 13:45:10.0 +00:00:00": hour without leading zero, fraction without trailing zeros.
std::string date_text(const DateTime& d);

struct Manifest {
  std::string version;  // as written: whether it is a semantic version is the caller's to judge
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  std::string url;        // download address of this platform's release
  std::string signature;  // base64 of the minisign signature file
};

// Reads the manifest and picks the entry of `platform` from `platforms`, or the top-level
// `url` and `signature` when there is no `platforms` object.
Expected<Manifest, std::string> read_manifest(std::string_view text, std::string_view platform);

}  // namespace vk::updater
