#pragma once
// How many exports may run side by side: only a solid-state disk on a machine with at least four
// logical processors gets more than one, and never more than four.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vk::media {

enum class DiskKind { SolidState, Rotational, Unknown };

struct HardwareProfile {
  std::uint64_t cpu_logical_cores = 1;
  DiskKind disk_kind = DiskKind::Unknown;
  std::uint64_t recommended_concurrency = 1;
  std::string reason;
  bool operator==(const HardwareProfile&) const = default;
};

// "solidState", "rotational" or "unknown" (JSON and log form).
std::string_view disk_kind_word(DiskKind kind);
core::json::Json hardware_json(const HardwareProfile& profile);

// Classifies a media-type text ("SSD", "HDD", "NVMe", "SCM", "Unspecified", …).
DiskKind classify_disk_media(std::string_view media_type);
std::uint64_t recommended_concurrency(std::uint64_t cores, DiskKind kind);
std::string hardware_reason(std::uint64_t cores, DiskKind kind, std::uint64_t recommended);

// Logical processors and the disk under `path` (which need not exist); never fails.
HardwareProfile probe_hardware(std::string_view path);

}  // namespace vk::media
