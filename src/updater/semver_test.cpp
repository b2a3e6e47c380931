/*
 * Checks that parsing reads every part and writes it back unchanged, and that each refused input
 * gives its exact message. Also checks the update policy across majors, minors, pre-releases and
 * build metadata, and the full ascending chain of the build order.
 */
#include "updater/semver.hpp"

#include <gtest/gtest.h>

namespace vk::updater {
namespace {

// A failed parse is recorded without stopping the test, and the caller gets a default 0.0.0 so the
// later expectations still run.
Version v(std::string_view text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
  return parsed ? *parsed : Version{};
}

TEST(SemverParse, ReadsEveryPartAndWritesItBack) {
  Version x = v("1.2.0-beta.1+7.0a.007");
  EXPECT_EQ(x.major, 1u);
  EXPECT_EQ(x.minor, 2u);
  EXPECT_EQ(x.patch, 0u);
  EXPECT_EQ(x.pre, (std::vector<std::string>{"beta", "1"}));
  EXPECT_EQ(x.build, (std::vector<std::string>{"7", "0a", "007"}));
  EXPECT_EQ(x.text(), "1.2.0-beta.1+7.0a.007");
  // The largest 64-bit major parses, "x-y" shows a hyphen inside an identifier, and a lone "-" is
  // a valid build identifier.
  EXPECT_EQ(v("18446744073709551615.0.0-x-y.0+-").text(), "18446744073709551615.0.0-x-y.0+-");
}

TEST(SemverParse, RefusesWhatSemverForbidsWithAReason) {
  struct Case {
    std::string_view text, error;
  };
  // "1.2.3-é" checks that a two-byte UTF-8 character is quoted whole, "1.2.3+a+b" that '+' ends
  // only a pre-release, and the last case that one past the 64-bit maximum is refused.
  const Case cases[] = {
      {"", "empty string, expected a semver version"},
      {"1", "unexpected end of input while parsing minor version number"},
      {"1.2", "unexpected end of input while parsing patch version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.3x", "unexpected character 'x' after patch version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1.2.x", "unexpected character 'x' while parsing patch version number"},
      {"1,2.3", "unexpected character ',' after major version number"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a_b", "unexpected character '_' in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a+b", "unexpected character '+' in build metadata"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3-é", "unexpected character 'é' in pre-release identifier"},
      {"18446744073709551616.0.0", "value of major version number exceeds 18446744073709551615"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_version(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

struct PolicyCase {
  std::string_view current;
  std::vector<std::string_view> offered, refused;
};

TEST(UpdatePolicy, OffersOnlyNewerReleasesOfTheSameMajorOrLeavingMajorZero) {
  // "1.0.1-rc.1" is offered to 1.0.0 because the patch decides before the pre-release. "1.0.0+09"
  // is offered to 1.0.0+9 because an equal value with more digits ranks higher. "1.0.0" is refused
  // because no metadata ranks below any.
  const PolicyCase table[] = {
      {"1.0.0", {"1.0.1", "1.1.0", "1.0.0+1", "1.0.1-rc.1"}, {"1.0.0", "0.9.0", "1.0.0-rc.1", "2.0.0"}},
      {"0.9.0", {"1.0.0", "3.0.0", "0.10.0"}, {"0.9.0", "0.9.0-beta", "0.8.9"}},
      {"1.0.0-beta.2", {"1.0.0-beta.10", "1.0.0", "1.0.0-beta.2.1", "1.0.0-beta.2+1"}, {"1.0.0-beta.1", "1.0.0-alpha", "1.0.0-beta"}},
      {"1.0.0+9", {"1.0.0+10", "1.0.0+9.1", "1.0.0+09", "1.0.0+a"}, {"1.0.0", "1.0.0+8", "1.0.0+9"}},
  };
  for (const PolicyCase& c : table) {
    for (auto r : c.offered) EXPECT_TRUE(is_update_allowed(v(c.current), v(r))) << c.current << " -> " << r;
    for (auto r : c.refused) EXPECT_FALSE(is_update_allowed(v(c.current), v(r))) << c.current << " -> " << r;
  }
}

TEST(UpdatePolicy, BuildMetadataOrderBreaksTiesByDigitsThenText) {
  // Each entry ranks strictly above the one before it.
  const std::vector<std::string_view> ascending = {"", "0", "00", "1", "01", "9", "10", "a", "ab", "b", "b.0", "b.0.a"};
  // An empty entry means no metadata and is built directly, since "1.0.0+" would not parse.
  auto ids = [](std::string_view s) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    return v(std::string("1.0.0+") + std::string(s)).build;
  };
  // Each adjacent pair is checked in both directions, so each order is confirmed from each side.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_TRUE(compare_build(ids(ascending[i]), ids(ascending[i + 1])) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_build(ids(ascending[i + 1]), ids(ascending[i])) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
}

}  // namespace
}  // namespace vk::updater
