#include "core/protocol/value_formats.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <string>

namespace bw {
namespace {

const std::string kDigest(64, 'a');

TEST(ValueFormats, OpaqueIdLengthAndAlphabet) {
  EXPECT_TRUE(is_opaque_id("abcdefghijklmnop"));
  EXPECT_TRUE(is_opaque_id("AZaz09-_AZaz09-_"));
  EXPECT_TRUE(is_opaque_id(std::string(128, 'x')));
  EXPECT_FALSE(is_opaque_id(std::string(15, 'x')));
  EXPECT_FALSE(is_opaque_id(std::string(129, 'x')));
  EXPECT_FALSE(is_opaque_id(""));
  for (const std::string& bad : std::initializer_list<std::string>{
           ".", " ", "/", ":", "@", "\xc3\xa9", std::string(1, '\0')}) {
    EXPECT_FALSE(is_opaque_id(bad + std::string(20, 'x'))) << bad;
    EXPECT_FALSE(is_opaque_id(std::string(10, 'x') + bad + std::string(10, 'x'))) << bad;
    EXPECT_FALSE(is_opaque_id(std::string(20, 'x') + bad)) << bad;
  }
}

TEST(ValueFormats, WideIdLengthAndAlphabet) {
  EXPECT_TRUE(is_valid_opaque_id("a"));
  EXPECT_TRUE(is_valid_opaque_id("acct-1.two/three:four@five_6"));
  EXPECT_TRUE(is_valid_opaque_id(std::string(128, '@')));
  EXPECT_FALSE(is_valid_opaque_id(""));
  EXPECT_FALSE(is_valid_opaque_id(std::string(129, 'a')));
  for (const std::string& bad : std::initializer_list<std::string>{
           " ", "+", "=", "\\", "#", "\xc3\xa9", std::string(1, '\0')}) {
    EXPECT_FALSE(is_valid_opaque_id("id" + bad + "x")) << bad;
  }
}

TEST(ValueFormats, SupportedCurrencies) {
  for (const char* code : {"BTC", "LTC", "ETH", "BCH", "DOGE"})
    EXPECT_TRUE(is_supported_currency(code));
  for (const char* code : {"btc", "Btc", "XMR", "DOG", "DOGEE", " BTC", "BTC ", ""}) {
    EXPECT_FALSE(is_supported_currency(code)) << code;
  }
}

TEST(ValueFormats, AuthorityDigestsAllOrNone) {
  const std::optional<std::string> none;
  const std::optional<std::string> d = kDigest;
  EXPECT_TRUE(are_authority_digests_valid(none, none, none, none));
  EXPECT_TRUE(are_authority_digests_valid(d, d, d, d));
  EXPECT_FALSE(are_authority_digests_valid(d, d, d, none));
  EXPECT_FALSE(are_authority_digests_valid(none, d, none, none));
  const std::optional<std::string> bad[] = {std::string(63, 'a'), std::string(65, 'a'),
                                            "A" + std::string(63, 'a'), std::string()};
  for (const auto& b : bad) {
    EXPECT_FALSE(are_authority_digests_valid(d, d, b, d)) << *b;
    EXPECT_FALSE(are_authority_digests_valid(b, d, d, d)) << *b;
  }
}

TEST(ValueFormats, NumericId) {
  for (const char* text : {"1", "42", "999999999999999999"}) {
    auto id = parse_numeric_id(text);
    ASSERT_TRUE(id) << text;
    EXPECT_EQ(*id, text);
  }
  for (const char* text : {"0", "01", "", "1000000000000000000", "+1", "-1", "1 ", "1a", "1.0"}) {
    auto id = parse_numeric_id(text);
    ASSERT_FALSE(id) << text;
    EXPECT_EQ(id.error(), PricingFailure::Mismatch) << text;
  }
}

TEST(ValueFormats, Fixed18Amounts) {
  const struct {
    const char* text;
    const char* units;
  } accepted[] = {
      {"0", "0"},
      {"0.5", "500000000000000000"},
      {"1.000000000000000001", "1000000000000000001"},
      {"12.34", "12340000000000000000"},
      {"0.000000000000000001", "1"},
      {"999999999999999999.999999999999999999", "999999999999999999999999999999999999"},
  };
  for (const auto& c : accepted) {
    auto amount = parse_fixed18_decimal(c.text);
    ASSERT_TRUE(amount) << c.text;
    EXPECT_EQ(u128_to_string(*amount), c.units) << c.text;
  }
}

TEST(ValueFormats, Fixed18RefusesNonCanonicalText) {
  const std::string refused[] = {
      "0.0",
      "1.50",
      "00",
      "01",
      "1.",
      ".5",
      ".",
      "-1",
      "+1",
      "1e3",
      "1.2.3",
      "",
      " 1",
      "1 ",
      "1,000",
      "0x1",
      "1.5\n",
      std::string(19, '9'),               // 19 integer digits
      "1." + std::string(18, '0') + "1",  // 19 fraction digits
      std::string("1\0", 2),
  };
  for (const auto& text : refused) {
    auto amount = parse_fixed18_decimal(text);
    ASSERT_FALSE(amount) << text;
    EXPECT_EQ(amount.error(), PricingFailure::Decimal) << text;
  }
}

TEST(ValueFormats, DecimalScaledE12ReturnsTheInput) {
  for (const char* text : {"0", "7", "0.123456789012", "999999999999999999.999999999999", "10.5",
                           "100", "0.000000000001", "1.000000000001"}) {
    auto canonical = parse_decimal_scaled_e12(text);
    ASSERT_TRUE(canonical) << text;
    EXPECT_EQ(*canonical, text);
  }
  // Every accepted text comes back byte for byte, whatever its digits.
  for (const char* integer : {"0", "1", "10", "999999999999999999"}) {
    for (std::size_t length = 1; length <= 12; ++length) {
      const std::string ends_in_one = std::string(length - 1, '0') + "1";
      const std::string nines(length, '9');
      const std::string ones_at_ends = length == 1 ? "1" : "1" + std::string(length - 2, '0') + "1";
      for (const std::string* fraction : {&ends_in_one, &nines, &ones_at_ends}) {
        const std::string text = std::string(integer) + "." + *fraction;
        auto canonical = parse_decimal_scaled_e12(text);
        ASSERT_TRUE(canonical) << text;
        EXPECT_EQ(*canonical, text);
      }
    }
  }
  for (const char* text : {"0.1234567890123", "0.0000000000001", "1.50", "-1", "", "1."}) {
    auto canonical = parse_decimal_scaled_e12(text);
    ASSERT_FALSE(canonical) << text;
    EXPECT_EQ(canonical.error(), PricingFailure::Decimal) << text;
  }
}

TEST(ValueFormats, ElapsedSinceIsNeverNegative) {
  using namespace std::chrono;
  const auto start = steady_clock::now();
  EXPECT_GE(elapsed_since(start), steady_clock::duration::zero());
  EXPECT_EQ(elapsed_since(start + hours(1)), steady_clock::duration::zero());
  EXPECT_EQ(elapsed_since(start, start + seconds(3)), seconds(3));
  EXPECT_EQ(elapsed_since(start + seconds(3), start), steady_clock::duration::zero());
  EXPECT_EQ(elapsed_since(start, start), steady_clock::duration::zero());
}

TEST(ValueFormats, StrictlyIncreasing) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(is_strictly_increasing({}));
  EXPECT_TRUE(is_strictly_increasing({7}));
  EXPECT_TRUE(is_strictly_increasing({0, 1, 2}));
  EXPECT_TRUE(is_strictly_increasing({0, 2}));
  EXPECT_TRUE(is_strictly_increasing({0, kMax}));
  EXPECT_FALSE(is_strictly_increasing({1, 1}));
  EXPECT_FALSE(is_strictly_increasing({2, 1}));
  EXPECT_FALSE(is_strictly_increasing({0, 2, 1}));
  EXPECT_FALSE(is_strictly_increasing({kMax, 0}));
}

TEST(ValueFormats, ContextLabelAlphabetAndLength) {
  EXPECT_TRUE(is_safe_context_label("a"));
  EXPECT_TRUE(is_safe_context_label("sha256"));
  EXPECT_TRUE(is_safe_context_label("eu-west:pool.v2_A"));
  EXPECT_TRUE(is_safe_context_label(std::string(80, 'x')));
  EXPECT_FALSE(is_safe_context_label(""));
  EXPECT_FALSE(is_safe_context_label(std::string(81, 'x')));
  for (const std::string& bad : std::initializer_list<std::string>{" ", "/", "=", "@", "\xc3\xa9",
                                                                   "\t", std::string(1, '\0')}) {
    EXPECT_FALSE(is_safe_context_label(bad + "abc")) << bad;
    EXPECT_FALSE(is_safe_context_label("ab" + bad + "c")) << bad;
    EXPECT_FALSE(is_safe_context_label("abc" + bad)) << bad;
  }
}

TEST(ValueFormats, ContextLabelScreensSensitiveText) {
  const char* refused[] = {
      "Api_Key",
      "PASSWORD1",
      "renter_name",
      "RENTER_ID",
      "x-passwd",
      "my_api_secret",
      "api-key",
      "Authorization",
      "10.0.0.1",
      "pool:10.0.0.1",
      "_192.168.1.7_",
      "001.002.003.004",
      "a:255.255.255.255:b",
      "123e4567-e89b-12d3-a456-426614174000",
      "123E4567-E89B-12D3-A456-426614174000",
      "id:__123e4567-e89b-12d3-a456-426614174000_",
  };
  for (const char* text : refused) EXPECT_FALSE(is_safe_context_label(text)) << text;
  const char* accepted[] = {
      "pass_word", "10.0.0.256", "1.2.3", "1.2.3.4.5", "123e4567-e89b-12d3-a456-42661417400",
      "scrypt",    "ethash:eu",
  };
  for (const char* text : accepted) EXPECT_TRUE(is_safe_context_label(text)) << text;
}

}  // namespace
}  // namespace bw
