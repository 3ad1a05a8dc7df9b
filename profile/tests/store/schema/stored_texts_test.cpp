/*
 * Pins down three checks on texts held in the store: a digest comparison, a limit on fraction
 * digits and a strict decimal form. The fraction check only counts characters, so it accepts texts
 * that the decimal check refuses, such as an empty one.
 */
#include "profile/store/schema/stored_texts.h"

#include <gtest/gtest.h>

#include <cctype>

#include "core/util/sha.h"

namespace bw {
namespace {

TEST(StoredTexts, DigestMatchesOnlyItsLowercaseForm) {
  const std::string digest = sha256_hex("abc");
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(matches_sha256_hex(digest, "abc"));
  EXPECT_FALSE(matches_sha256_hex(upper, "abc"));
  EXPECT_FALSE(matches_sha256_hex(digest, "abd"));
  EXPECT_FALSE(matches_sha256_hex(digest.substr(0, 63), "abc"));
}

TEST(StoredTexts, TwelveFractionDigits) {
  struct Case {
    const char* text;
    bool fits;
  };
  const Case cases[] = {
      {"12", true}, {"1.", true}, {"0.123456789012", true}, {"0.1234567890123", false},
      {"1.2.3", true},  // a second point counts as one of the twelve
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(fits_twelve_fraction_digits(c.text), c.fits) << c.text;
}

TEST(StoredTexts, CheckedDecimalIsCanonical) {
  // Accepted texts come back unchanged. Eighteen fraction digits are the limit: the smallest good
  // value has 18, and the bad one with 19 is Corrupt.
  for (const char* good : {"1.5", "0", "0.000000000000000001", "12"}) {
    auto checked = checked_decimal_text(good);
    ASSERT_TRUE(checked.ok()) << good;
    EXPECT_EQ(*checked, good);
  }
  for (const char* bad : {"1.50", "01", "1.", ".5", "+1", "-1", "0.0000000000000000001", ""}) {
    auto checked = checked_decimal_text(bad);
    ASSERT_FALSE(checked.ok()) << bad;
    EXPECT_EQ(checked.error().kind, ProfileErrorKind::Corrupt) << bad;
  }
}

}  // namespace
}  // namespace bw
