#pragma once
// What the machine offers for parallel exports: the logical processors this process may use and
// the media type of the disk under a path, read from sysfs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vk::platform {

// Logical processors available to the process (its affinity mask); none when unreadable.
std::optional<std::uint64_t> logical_processors();

struct DeviceNumber {
  unsigned major = 0;
  unsigned minor = 0;
};

// The block device of the file system holding `path` (its nearest existing ancestor); none for a
// file system without one (tmpfs, overlay) or when nothing along the path exists.
std::optional<DeviceNumber> device_of(const std::filesystem::path& path);

// The media-type text of a disk: "NVMe", "SSD", "HDD" or "Unspecified". The device's whole disk
// is looked up under `sysfs` (partitions lead to their disk, mapped devices to their first
// underlying one); without a device, the first physical disk counts.
std::string disk_media_type(const std::filesystem::path& sysfs, std::optional<DeviceNumber> device);

// The media-type text for the disk holding `path`, from the live /sys.
std::string disk_media_type_of(const std::filesystem::path& path);

}  // namespace vk::platform
