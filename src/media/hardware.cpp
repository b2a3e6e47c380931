/*
 * Builds an export plan from the machine. probe_hardware reads the logical processor count and the
 * media-type text of the disk that holds a path. classify_disk_media maps that text to a DiskKind,
 * recommended_concurrency turns cores and kind into a number of parallel encodes, and
 * hardware_reason words that choice. The resulting HardwareProfile is logged and can be written as
 * JSON with camelCase keys.
 */
#include "media/hardware.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/hardware.hpp"

namespace vk::media {
namespace {
constexpr std::string_view kTarget = "vola_kesti_lib::media::hardware";
constexpr std::uint64_t kMaxConcurrency = 4;
}  // namespace

// A kind outside the three cases also falls through to "unknown".
std::string_view disk_kind_word(DiskKind kind) {
  switch (kind) {
    case DiskKind::SolidState: return "solidState";
    case DiskKind::Rotational: return "rotational";
    case DiskKind::Unknown: break;
  }
  return "unknown";
}

core::json::Json hardware_json(const HardwareProfile& p) {
  core::json::Json j = core::json::Json::object();
  j["cpuLogicalCores"] = p.cpu_logical_cores;
  j["diskKind"] = std::string(disk_kind_word(p.disk_kind));
  j["recommendedConcurrency"] = p.recommended_concurrency;
  j["reason"] = p.reason;
  return j;
}

DiskKind classify_disk_media(std::string_view media_type) {
  // The text is trimmed and lower-cased before matching, so "SSD\r\n" and "  scm  " both match.
  std::string t = core::text::ascii_lower(core::text::trim(core::text::to_utf8_lossy(media_type)));
  // These are substring tests, and the SSD and NVMe test runs first, so "HDD SSD" counts as solid
  // state.
  if (t.find("ssd") != std::string::npos || t.find("nvme") != std::string::npos) return DiskKind::SolidState;
  if (t.find("hdd") != std::string::npos) return DiskKind::Rotational;
  // SCM matches only as the whole word, so "SCM disk" stays Unknown.
  if (t == "scm") return DiskKind::SolidState;
  return DiskKind::Unknown;
}

std::uint64_t recommended_concurrency(std::uint64_t cores, DiskKind kind) {
  // Half the cores, capped at kMaxConcurrency: 4 cores give 2, 6 give 3, 16 give 4, and 3 cores
  // give 1. The cores >= 2 guard keeps a single core from getting 1 / 2 = 0.
  if (kind == DiskKind::SolidState && cores >= 2) return std::min<std::uint64_t>(cores / 2, kMaxConcurrency);
  return 1;
}

// The plural "s" is dropped only for exactly one encode.
std::string hardware_reason(std::uint64_t cores, DiskKind kind, std::uint64_t recommended) {
  switch (kind) {
    case DiskKind::SolidState:
      return fmt::format("SSD detected ({} logical cores): {} parallel encode{}", cores, recommended,
                         recommended == 1 ? "" : "s");
    case DiskKind::Rotational: return "HDD detected: sequential export to avoid disk thrashing.";
    case DiskKind::Unknown: break;
  }
  return "Disk type unknown: sequential export (safe default).";
}

HardwareProfile probe_hardware(std::string_view path) {
  HardwareProfile p;
  // A failed processor count is treated as one core.
  p.cpu_logical_cores = platform::logical_processors().value_or(1);
  p.disk_kind = classify_disk_media(platform::disk_media_type_of(std::filesystem::path(std::string(path))));
  p.recommended_concurrency = recommended_concurrency(p.cpu_logical_cores, p.disk_kind);
  p.reason = hardware_reason(p.cpu_logical_cores, p.disk_kind, p.recommended_concurrency);
  log::info(kTarget, "hardware probe cores={} disk={} concurrency={} path={}", p.cpu_logical_cores,
            disk_kind_word(p.disk_kind), p.recommended_concurrency, path);
  return p;
}

}  // namespace vk::media
