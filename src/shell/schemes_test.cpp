/*
 * Checks the two pure helpers behind the vk-asset scheme: resolve_range with a 1000-byte file and
 * 0 as the cap, then with a cap on a huge file and on an empty one; and asset_path_from_uri on
 * encoded, plain, query-bearing and refused addresses.
 */
#include "shell/schemes.hpp"

#include <gtest/gtest.h>

namespace vk::shell {
namespace {
using Kind = RangeAnswer::Kind;

TEST(AssetRanges, ResolveAgainstFileSize) {
  const struct {
    std::optional<std::string_view> header;
    Kind kind;
    std::uint64_t first, last;
  } cases[] = {
      {std::nullopt, Kind::Whole, 0, 0},
      {"bytes=0-", Kind::Partial, 0, 999},
      {"bytes=0-99", Kind::Partial, 0, 99},
      {"bytes=500-2000", Kind::Partial, 500, 999},  // past the end: clipped to the file
      {"bytes=-100", Kind::Partial, 900, 999},       // the last 100 bytes
      {"bytes=-5000", Kind::Partial, 0, 999},
      {"bytes=10-20, 30-40", Kind::Whole, 0, 0},  // several ranges: the whole file
      {"bytes=1000-", Kind::Unsatisfiable, 0, 0},
      {"bytes=-0", Kind::Unsatisfiable, 0, 0},
      {"bytes=20-10", Kind::Whole, 0, 0},  // malformed: the whole file
      {"items=0-10", Kind::Whole, 0, 0},
      {"bytes=x-10", Kind::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    // A 1000-byte file ends at byte 999, so "bytes=-100" resolves to 1000 - 100 = 900 through 999.
    RangeAnswer r = resolve_range(c.header, 1000, 0);
    EXPECT_EQ(r.kind, c.kind) << c.header.value_or("(none)");
    if (c.kind == Kind::Partial) {
      EXPECT_EQ(r.first, c.first) << *c.header;
      EXPECT_EQ(r.last, c.last) << *c.header;
    }
  }
  // An open range over a large file is answered in pieces no larger than the cap.
  RangeAnswer big = resolve_range("bytes=100-", 10'000'000'000ull, 4096);
  EXPECT_EQ(big.kind, Kind::Partial);
  EXPECT_EQ(big.first, 100u);
  // 100 + 4096 - 1 = 4195: the piece stops at the cap, far short of the file's end.
  EXPECT_EQ(big.last, 100u + 4096 - 1);
  // An empty file has no byte 0, so even an open range from 0 cannot be met.
  EXPECT_EQ(resolve_range("bytes=0-", 0, 0).kind, Kind::Unsatisfiable);
}

TEST(AssetRanges, PathFromAddress) {
  EXPECT_EQ(asset_path_from_uri("vk-asset://localhost/%2Fhome%2Fu%2FMy%20Videos%2Fa%23b.mp4"),
            "/home/u/My Videos/a#b.mp4");
  EXPECT_EQ(asset_path_from_uri("vk-asset://localhost/home/u/a.mp4"), "/home/u/a.mp4");
  // The query and fragment are dropped, and the encoded bytes come back as raw bytes.
  EXPECT_EQ(asset_path_from_uri("vk-asset://localhost/%2Ftmp%2F%C3%A4.mov?t=1#x"), "/tmp/\xC3\xA4.mov");
  // Any host but localhost is refused, whatever the path.
  EXPECT_EQ(asset_path_from_uri("vk-asset://evil.example/%2Fetc%2Fpasswd"), std::nullopt);
  EXPECT_EQ(asset_path_from_uri("vk://localhost/%2Fetc%2Fpasswd"), std::nullopt);
  EXPECT_EQ(asset_path_from_uri("vk-asset://localhost/"), std::nullopt);
  // A path that decodes to a NUL byte is refused.
  EXPECT_EQ(asset_path_from_uri("vk-asset://localhost/%2Ftmp%00x"), std::nullopt);
}

}  // namespace
}  // namespace vk::shell
