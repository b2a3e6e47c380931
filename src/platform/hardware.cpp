/*
 * Counts the logical processors this process may run on and classifies the disk under a path as
 * NVMe, SSD or HDD. device_of walks up to the nearest existing ancestor for its device number;
 * disk_media_type maps that number through sysfs to a whole disk, following partitions and the
 * slaves of mapped devices, and media_of classifies it by name and rotational flag. Every
 * unreadable step falls back to none or "Unspecified" instead of an error.
 */
#include "platform/hardware.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "platform/paths.hpp"

namespace vk::platform {
namespace fs = std::filesystem;

namespace {
// An unreadable file yields an empty line.
std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

bool present(const fs::path& p) {
  std::error_code ec;
  // The error_code overload never throws; an error counts as absent.
  return fs::exists(p, ec);
}

std::vector<fs::path> sorted_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // Listing stops at the first error; sorting makes the choice independent of directory order.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

// The first disk that sits on real hardware (loop, ram and zram devices have no "device" link).
std::optional<fs::path> first_physical_disk(const fs::path& sysfs) {
  for (const fs::path& p : sorted_entries(sysfs / "block"))
    if (present(p / "device")) return p;
  return std::nullopt;
}

std::string media_of(const fs::path& disk) {
  // rfind at position 0 is a prefix test, matching names such as "nvme0n1".
  if (disk.filename().string().rfind("nvme", 0) == 0) return "NVMe";
  std::string rotational = first_line(disk / "queue" / "rotational");
  if (rotational == "0") return "SSD";
  if (rotational == "1") return "HDD";
  return "Unspecified";
}
}  // namespace

std::optional<std::uint64_t> logical_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask is preferred, so a process limited to some CPUs counts only those; the
  // online count is the fallback.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::uint64_t>(n);
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n > 0) return static_cast<std::uint64_t>(n);
  return std::nullopt;
}

std::optional<DeviceNumber> device_of(const fs::path& path) {
  std::error_code ec;
  // An empty path means the current folder; making it absolute lets the walk upward end at "/".
  fs::path p = fs::absolute(path.empty() ? fs::path(".") : path, ec);
  if (ec) return std::nullopt;
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      // Major 0 is the kernel's number space for file systems without a block device.
      if (major(st.st_dev) == 0) return std::nullopt;
      return DeviceNumber{major(st.st_dev), minor(st.st_dev)};
    }
    // Once "/" fails to stat, no ancestor is left.
    if (!p.has_relative_path()) return std::nullopt;
    p = p.parent_path();
  }
}

std::string disk_media_type(const fs::path& sysfs, std::optional<DeviceNumber> device) {
  std::optional<fs::path> disk;
  if (device) {
    std::error_code ec;
    // "dev/block/8:1" is a link that canonical resolves to the device's own sysfs folder.
    fs::path node = fs::canonical(sysfs / "dev" / "block" / (std::to_string(device->major) + ":" +
                                                              std::to_string(device->minor)), ec);
    if (!ec) {
      // A partition's folder sits inside its disk's, so 8:1 resolved to ".../sda/sda1" becomes
      // ".../sda".
      if (present(node / "partition")) node = node.parent_path();
      // A mapped device (LVM, crypt) reports its first underlying disk.
      for (int depth = 0; depth < 8; ++depth) {
        std::vector<fs::path> slaves = sorted_entries(node / "slaves");
        if (slaves.empty()) break;
        // The first sorted slave is followed, at most eight levels down.
        fs::path next = fs::canonical(slaves.front(), ec);
        if (ec) break;
        node = present(next / "partition") ? next.parent_path() : next;
      }
      disk = node;
    }
  }
  // A device not found in sysfs falls back to the first physical disk.
  if (!disk) disk = first_physical_disk(sysfs);
  if (!disk) return "Unspecified";
  return media_of(*disk);
}

std::string disk_media_type_of(const fs::path& path) {
  if (holds_nul(path.native())) return "Unspecified";  // names no disk
  return disk_media_type("/sys", device_of(path));
}

}  // namespace vk::platform
