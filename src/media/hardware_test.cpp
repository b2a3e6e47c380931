/*
 * Tests the hardware probe in three layers. The first layer is pure text and arithmetic:
 * media-type classification, the concurrency rule, its reason text and the JSON form. The second
 * is platform::disk_media_type, run against a fake sysfs tree built in a temporary folder, so the
 * result does not depend on the test machine. The last is a live probe, compared against the same
 * platform calls it is built from.
 */
#include "media/hardware.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/hardware.hpp"
#include "temp_dir.hpp"

namespace vk::media {
namespace {
namespace fs = std::filesystem;

TEST(HardwareClassify, MediaTypeTexts) {
  struct Case {
    const char* text;
    DiskKind kind;
  };
  // "\xff" "hdd" is split into two literals so the hex escape ends before "h". The expected result
  // shows that an invalid leading byte still leaves "hdd" to be found.
  const Case cases[] = {
      {"SSD\r\n", DiskKind::SolidState},   {"HDD\n", DiskKind::Rotational},
      {"SCM\n", DiskKind::SolidState},     {"  scm  ", DiskKind::SolidState},
      {"SCM disk", DiskKind::Unknown},     {"Unspecified\n", DiskKind::Unknown},
      {"", DiskKind::Unknown},             {"HDD SSD", DiskKind::SolidState},
      {"NVMe", DiskKind::SolidState},      {"\xff" "hdd", DiskKind::Rotational},
  };
  // Streaming c.text names the failing input; for the empty string it prints nothing.
  for (const Case& c : cases) EXPECT_EQ(classify_disk_media(c.text), c.kind) << c.text;
}

TEST(HardwareRecommend, ByCoresAndDisk) {
  struct Case {
    std::uint64_t cores;
    DiskKind kind;
    std::uint64_t recommended;
    const char* reason;
  };
  // The table covers each side of the rounding: 3 cores give 3 / 2 = 1, the singular "encode"
  // appears only for a count of 1, and 16 cores hit the cap of four. Rotational and Unknown give
  // one encode whatever the core count.
  const Case cases[] = {
      {1, DiskKind::SolidState, 1, "SSD detected (1 logical cores): 1 parallel encode"},
      {3, DiskKind::SolidState, 1, "SSD detected (3 logical cores): 1 parallel encode"},
      {4, DiskKind::SolidState, 2, "SSD detected (4 logical cores): 2 parallel encodes"},
      {6, DiskKind::SolidState, 3, "SSD detected (6 logical cores): 3 parallel encodes"},
      {8, DiskKind::SolidState, 4, "SSD detected (8 logical cores): 4 parallel encodes"},
      {16, DiskKind::SolidState, 4, "SSD detected (16 logical cores): 4 parallel encodes"},
      {16, DiskKind::Rotational, 1, "HDD detected: sequential export to avoid disk thrashing."},
      {16, DiskKind::Unknown, 1, "Disk type unknown: sequential export (safe default)."},
  };
  for (const Case& c : cases) {
    std::uint64_t r = recommended_concurrency(c.cores, c.kind);
    EXPECT_EQ(r, c.recommended) << c.cores;
    EXPECT_EQ(hardware_reason(c.cores, c.kind, r), c.reason);
  }
  // The expected string fixes both the key names and their order.
  HardwareProfile p{8, DiskKind::SolidState, 4, "SSD detected (8 logical cores): 4 parallel encodes"};
  EXPECT_EQ(core::json::compact(hardware_json(p)),
            "{\"cpuLogicalCores\":8,\"diskKind\":\"solidState\",\"recommendedConcurrency\":4,"
            "\"reason\":\"SSD detected (8 logical cores): 4 parallel encodes\"}");
}

// A small sysfs tree: an NVMe disk with a partition, a SATA SSD, a disk under a mapped device.
class SysfsTree : public ::testing::Test {
 protected:
  // The tree has an NVMe disk with partition 259:2, an SSD "sda" and a rotational "sdb" with
  // partition 8:17. It also has two virtual disks, loop0 and dm-0. dm-0 is reachable as 253:0, and
  // its slaves entry leads to sdb1.
  void SetUp() override {
    disk("nvme0n1", "0", true);
    partition("nvme0n1", "nvme0n1p2", "259:2");
    disk("sda", "0", true);
    disk("sdb", "1", true);
    partition("sdb", "sdb1", "8:17");
    disk("loop0", "0", false);
    disk("dm-0", "0", false);
    link("dm-0", "253:0");
    fs::create_directories(root_ / "devices/virtual/block/dm-0/slaves");
    fs::create_directory_symlink(root_ / "devices/pci/block/sdb/sdb1", root_ / "devices/virtual/block/dm-0/slaves/sdb1");
  }

  // Physical disks and virtual disks live under separate parent folders.
  fs::path node(const std::string& name, bool physical) {
    return root_ / (physical ? "devices/pci/block/" : "devices/virtual/block/") / name;
  }
  // `rotational` is the text written into queue/rotational, so "1" marks a spinning disk. Only
  // physical disks get a "device" entry, and each disk is linked from block/<name>.
  void disk(const std::string& name, const char* rotational, bool physical) {
    fs::path n = node(name, physical);
    fs::create_directories(n / "queue");
    test_support::write_file(n / "queue/rotational", std::string(rotational) + "\n");
    if (physical) fs::create_directories(n / "device");
    fs::create_directories(root_ / "block");
    fs::create_directory_symlink(n, root_ / "block" / name);
  }
  // A partition is a subfolder of its disk's node with a "partition" file. It is reachable through
  // dev/block/<major:minor>, which is how a device number finds it.
  void partition(const std::string& disk_name, const std::string& name, const std::string& devno) {
    fs::path n = node(disk_name, true) / name;
    fs::create_directories(n);
    test_support::write_file(n / "partition", "1\n");
    fs::create_directories(root_ / "dev/block");
    fs::create_directory_symlink(n, root_ / "dev/block" / devno);
  }
  // Gives a virtual disk a device number under dev/block.
  void link(const std::string& name, const std::string& devno) {
    fs::create_directories(root_ / "dev/block");
    fs::create_directory_symlink(node(name, false), root_ / "dev/block" / devno);
  }
  // The temporary folder serves as the sysfs root, and every path above is built under it.
  test_support::TempDir root_{"sysfs"};
};

TEST_F(SysfsTree, MediaTypeOfTheWholeDisk) {
  using platform::DeviceNumber;
  // Partition 259:2 resolves to its whole disk, nvme0n1.
  EXPECT_EQ(platform::disk_media_type(root_, DeviceNumber{259, 2}), "NVMe");
  // sdb1 lives on sdb, whose rotational flag is "1", so the answer is HDD.
  EXPECT_EQ(platform::disk_media_type(root_, DeviceNumber{8, 17}), "HDD");
  // The slaves link takes dm-0 to sdb1 and from there to sdb.
  EXPECT_EQ(platform::disk_media_type(root_, DeviceNumber{253, 0}), "HDD");  // through the mapped device
  // No block device (tmpfs) or an unknown one: the first physical disk, by name.
  EXPECT_EQ(platform::disk_media_type(root_, std::nullopt), "NVMe");
  EXPECT_EQ(platform::disk_media_type(root_, DeviceNumber{7, 99}), "NVMe");
  // A root with no tree at all yields "Unspecified", which classifies as Unknown.
  EXPECT_EQ(platform::disk_media_type(root_ / "nothing", std::nullopt), "Unspecified");
}

// This runs against the real machine, so it only checks that the profile is consistent with the
// platform calls, not any particular values.
TEST(HardwareProbe, ThisMachineMatchesSysfs) {
  // A path that does not exist is expected to classify the same as "/".
  HardwareProfile p = probe_hardware("/no/such/folder/below/root");
  std::string media = platform::disk_media_type_of("/");
  EXPECT_EQ(p.disk_kind, classify_disk_media(media)) << media;
  EXPECT_EQ(p.cpu_logical_cores, platform::logical_processors().value_or(1));
  EXPECT_EQ(p.recommended_concurrency, recommended_concurrency(p.cpu_logical_cores, p.disk_kind));
  // The value_or(1) fallback guarantees at least one core even when the count fails.
  EXPECT_GE(p.cpu_logical_cores, 1u);
}

}  // namespace
}  // namespace vk::media
