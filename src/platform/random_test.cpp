/*
 * Checks token lengths and alphabet, and that two default tokens differ. Checks that same_secret
 * rejects a changed byte or a different length, and that it accepts equal texts, including two
 * empty ones.
 */
#include "platform/random.hpp"

#include <gtest/gtest.h>

namespace vk::platform {
namespace {

TEST(RandomTokenTest, HexOfTheAskedLengthAndNeverRepeated) {
  const std::string a = random_hex_token(), b = random_hex_token(), c = random_hex_token(7);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(c.size(), 7u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(RandomTokenTest, SameSecretComparesWholeTexts) {
  EXPECT_TRUE(same_secret("sesame", "sesame"));
  EXPECT_FALSE(same_secret("sesame", "sesamE"));
  EXPECT_FALSE(same_secret("sesame", "sesame2"));
  // A length mismatch returns before any byte is compared.
  EXPECT_FALSE(same_secret("", "x"));
  EXPECT_TRUE(same_secret("", ""));
}

}  // namespace
}  // namespace vk::platform
