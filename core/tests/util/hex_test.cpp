/*
 * Checks hex in both directions: a table of texts goes through from_hex, the two text checks are
 * probed at their length and case limits, and fixed bytes are encoded and read back. The decoder
 * takes capitals while is_lower_hex and is_digest_text refuse them, so a text that decodes may
 * still fail those checks.
 */
#include "core/util/hex.h"
#include "testing/hex_decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bw {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Hex, DecodesEitherCaseAndRefusesOddLengthsAndForeignCharacters) {
  const struct {
    // A std::string, not a C string, so that the NUL row keeps both characters; cut at the NUL it
    // would only repeat the odd-length row "0".
    std::string text;
    std::optional<Bytes> expected;
  } cases[] = {
      {"", Bytes{}},
      {"00", Bytes{0x00}},
      {"0123456789abcdef", Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      {"ABCDEF", Bytes{0xAB, 0xCD, 0xEF}},
      {"aBcD", Bytes{0xAB, 0xCD}},
      {"0", std::nullopt},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {"g0", std::nullopt},
      {"0x", std::nullopt},
      {"0x00", std::nullopt},
      {" 00", std::nullopt},
      {"00 ", std::nullopt},
      {"-1", std::nullopt},
      {std::string("0\0", 2), std::nullopt},
      {"\xc3\xa9", std::nullopt},
      {":;", std::nullopt},  // just past '9' and
      {"@G", std::nullopt},  // around 'A'..'F'
      {"`g", std::nullopt},  // and 'a'..'f'
  };
  for (const auto& c : cases) EXPECT_EQ(from_hex(c.text), c.expected) << '"' << c.text << '"';
}

TEST(Hex, LowerHexTextsHaveTheExactLengthAndNoCapitals) {
  EXPECT_TRUE(is_lower_hex("", 0));
  EXPECT_TRUE(is_lower_hex("0123456789abcdef", 16));
  EXPECT_FALSE(is_lower_hex("0123456789ABCDEF", 16));
  EXPECT_FALSE(is_lower_hex("0123456789abcdeg", 16));
  EXPECT_FALSE(is_lower_hex("0123456789abcde", 16));
  EXPECT_FALSE(is_lower_hex("0123456789abcdef0", 16));
  // 64 digits spell 32 bytes; one digit fewer is refused, and so are capitals at the right length.
  EXPECT_TRUE(is_digest_text(std::string(64, 'a')));
  EXPECT_FALSE(is_digest_text(std::string(63, 'a')));
  EXPECT_FALSE(is_digest_text(std::string(64, 'A')));
}

TEST(Hex, EncodingIsLowerCaseAndRoundTrips) {
  const Bytes bytes = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(to_lower_hex(bytes), "000fa5ff");
  EXPECT_EQ(std::string(to_lower_hex_secret(bytes).view()), "000fa5ff");
  EXPECT_EQ(from_hex(to_lower_hex(bytes)), bytes);
}

}  // namespace
}  // namespace bw
