/*
 * Tests the manifest code and the updater constants it relies on. It covers RFC 3339 to page date
 * text, the choice between a platform entry and top-level fields, and the exact error texts for
 * uninstallable manifests. It also checks the endpoint path for each major version and that the
 * built-in public key decodes as a minisign key. The error texts show that kPlatform is expected
 * to be linux-x86_64.
 */
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

#include "updater/minisign.hpp"
#include "updater/settings.hpp"

namespace vk::updater {
namespace {

TEST(ReleaseDate, PageFormKeepsTheOffsetAndTrimsTheFraction) {
  struct Case {
    std::string_view rfc3339, shown;
  };
  // The cases cover the lower-case separators, a one-nanosecond fraction, a tenth fraction digit
  // that is dropped, a leap day, a two-digit year padded to four digits and a negative offset.
  const Case cases[] = {
      {"2025-01-02T13:45:10Z", "2025-01-02 13:45:10.0 +00:00:00"},
      {"2025-01-02T09:05:00.25Z", "2025-01-02 9:05:00.25 +00:00:00"},
      {"2025-01-02t00:00:00.000000001z", "2025-01-02 0:00:00.000000001 +00:00:00"},
      {"2024-02-29 23:59:59.1234567891+05:30", "2024-02-29 23:59:59.123456789 +05:30:00"},
      {"0099-12-31T10:00:00-08:45", "0099-12-31 10:00:00.0 -08:45:00"},
  };
  for (const Case& c : cases) {
    auto d = parse_rfc3339(c.rfc3339);
    ASSERT_TRUE(d.has_value()) << c.rfc3339 << ": " << d.error();
    EXPECT_EQ(date_text(*d), c.shown);
  }
  // Each rejected text breaks one rule: no time, no offset, month 13, a non-leap 29 February, hour
  // 24, a dot without digits, an offset without a colon, a one-digit month, or trailing text.
  for (std::string_view bad : {"2025-01-02", "2025-01-02T13:45:10", "2025-13-02T00:00:00Z", "2023-02-29T00:00:00Z",
                               "2025-01-02T24:00:00Z", "2025-01-02T10:00:00.Z", "2025-01-02T10:00:00+0200",
                               "2025-1-02T10:00:00Z", "2025-01-02T10:00:00Z trailing"})
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
}

TEST(Manifest, PicksThisPlatformOrTheTopLevelRelease) {
  // With kPlatform as linux-x86_64, the linux entry must be picked over the windows one.
  auto m = read_manifest(R"({"version":"1.2.0-rc.1+7","notes":"Faster","pub_date":"2025-01-02T09:05:00.25Z",
      "platforms":{"windows-x86_64":{"url":"https://h/w","signature":"sw"},
                   "linux-x86_64":{"url":"https://h/l","signature":"sl"}}})",
                         kPlatform);
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->version, "1.2.0-rc.1+7");
  EXPECT_EQ(m->notes, "Faster");
  ASSERT_TRUE(m->pub_date.has_value());
  EXPECT_EQ(date_text(*m->pub_date), "2025-01-02 9:05:00.25 +00:00:00");
  EXPECT_EQ(m->url, "https://h/l");
  EXPECT_EQ(m->signature, "sl");

  // Without platforms, the top-level url and signature are used, and a null notes reads as absent.
  auto top = read_manifest(R"({"version":"1.0.1","notes":null,"url":"https://h/t","signature":"st"})", kPlatform);
  ASSERT_TRUE(top.has_value()) << top.error();
  EXPECT_EQ(top->notes, std::nullopt);
  EXPECT_EQ(top->pub_date, std::nullopt);
  EXPECT_EQ(top->url, "https://h/t");
}

TEST(Manifest, RefusesWhatCannotBeInstalled) {
  struct Case {
    std::string_view json, error;
  };
  // The first case shows that a platforms object lacking this platform does not fall back to the
  // top-level fields.
  const Case cases[] = {
      {R"({"version":"1.0.1","platforms":{"windows-x86_64":{"url":"u","signature":"s"}},"url":"u","signature":"s"})",
       "The update manifest has no release for platform linux-x86_64"},
      {R"({"version":"1.0.1","platforms":{"linux-x86_64":{"url":"u"}}})",
       "The update manifest has no release for platform linux-x86_64"},
      {R"({"version":"1.0.1","url":"u"})", "The update manifest has no release for platform linux-x86_64"},
      {R"({"version":101,"url":"u","signature":"s"})", "Invalid update manifest: `version` must be a string"},
      {R"({"url":"u","signature":"s"})", "Invalid update manifest: missing `version`"},
      {R"({"version":"1.0.1","pub_date":"yesterday","url":"u","signature":"s"})",
       R"(Invalid update manifest: `pub_date`: invalid RFC 3339 date "yesterday": expected a four-digit year and '-')"},
      {R"(["1.0.1"])", "Invalid update manifest: expected a JSON object"},
  };
  for (const Case& c : cases) {
    auto m = read_manifest(c.json, kPlatform);
    ASSERT_FALSE(m.has_value()) << c.json;
    EXPECT_EQ(m.error(), c.error);
  }
}

// The major version picks the path segment. A base that does not parse as a URL, an empty one
// included, is refused.
TEST(UpdateEndpoint, OnePathPerMajorVersionAndParsedAsUrl) {
  EXPECT_EQ(*update_endpoint(kProductionBase, 1), "https://updates.volakesti.app/updater-v1/latest.json");
  EXPECT_EQ(*update_endpoint("http://127.0.0.1:8080", 0), "http://127.0.0.1:8080/updater-v0/latest.json");
  auto bad = update_endpoint("https://exa mple.com", 1);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("Invalid update endpoint: ")) << bad.error();
  EXPECT_FALSE(update_endpoint("", 1).has_value());
}

TEST(UpdateKey, ProductionKeyIsAMinisignPublicKeyFile) {
  // The length and the key id pin the built-in key, so replacing that key makes this test fail.
  EXPECT_EQ(kPublicKey.size(), 152u);
  auto key = decode_public_key(kPublicKey);
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(key_id_text(key->key_id), "617180E77C71832D");
}

}  // namespace
}  // namespace vk::updater
