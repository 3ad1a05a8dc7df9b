/*
 * Checks decimal amounts held as text, from strict grammar to exact integer value. The grammar
 * check and the JSON decoder must agree on one table of texts, and the decoder hands back the text
 * unchanged. Parsing turns a text into a 128-bit count of units of 10^-12 and is looser than the
 * grammar, so a text that parses is not thereby canonical. The two comparison helpers answer false
 * for malformed text.
 */
#include "core/economics/economic_amount.h"

#include <gtest/gtest.h>

#include <string>

namespace bw {
namespace {

// The widest parts the grammar takes, 18 integer and 12 fraction digits; the table also tries 19
// and 13.
const std::string kMaxInteger(18, '9');
const std::string kMaxFraction(12, '9');

struct GrammarCase {
  std::string text;
  bool accepted;
};

TEST(EconomicAmount, GrammarTable) {
  // Zeros that add nothing are refused on both sides, so a value has one spelling: "1.5" passes,
  // "1.50" and "01" do not. The text with a NUL is built with its length, since a plain literal
  // would stop at "1" and be accepted.
  const GrammarCase cases[] = {
      {"0", true},
      {"7", true},
      {"1.5", true},
      {"0.000000000001", true},
      {kMaxInteger, true},
      {kMaxInteger + "." + kMaxFraction, true},
      {"10", true},
      {"0.5", true},
      {"", false},
      {"01", false},
      {"00", false},
      {"1.", false},
      {".5", false},
      {".", false},
      {"1.0", false},
      {"1.50", false},
      {"0.10", false},
      {"+1", false},
      {"-1", false},
      {"1e3", false},
      {"1,5", false},
      {"1.2.3", false},
      {" 1", false},
      {"1 ", false},
      {"1\n", false},
      {std::string("1\0", 2), false},
      {std::string(19, '1'), false},
      {"1." + std::string(13, '1'), false},
      {"0." + std::string(13, '1'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_canonical_economic_amount(c.text), c.accepted) << '"' << c.text << '"';
    auto decoded = decode_canonical_economic_amount(Json(c.text));
    EXPECT_EQ(decoded.ok(), c.accepted) << '"' << c.text << '"';
    if (decoded.ok()) {
      EXPECT_EQ(*decoded, c.text);
    } else {
      EXPECT_EQ(decoded.error().kind, EconomicsReadFailure::Custom);
      EXPECT_EQ(decoded.error().message, "canonical economic amount required");
    }
  }
}

TEST(EconomicAmount, OtherJsonTypesAreWrongTypesNotGrammarFailures) {
  // A number such as 1 is not read as the text "1". The error kind separates a wrong JSON type
  // from a string that breaks the grammar.
  for (const Json& value : {Json(1), Json(0), Json(nullptr), Json(true), Json::array({"1"}),
                            Json::object({{"a", "1"}})}) {
    auto decoded = decode_canonical_economic_amount(value);
    ASSERT_FALSE(decoded.ok()) << value.dump();
    EXPECT_EQ(decoded.error().kind, EconomicsReadFailure::WrongType) << value.dump();
    EXPECT_NE(decoded.error().message, "canonical economic amount required");
  }
}

// The point shifts by twelve places: 12.034 is 12 x 10^12 plus 034 filled up to 034000000000,
// which gives 12034000000000.
TEST(EconomicAmount, ValueCountsUnitsOfTenToTheMinusTwelve) {
  EXPECT_EQ(u128_to_string(parse_economic_amount("0").value()), "0");
  EXPECT_EQ(u128_to_string(parse_economic_amount("7").value()), "7000000000000");
  EXPECT_EQ(u128_to_string(parse_economic_amount("1.5").value()), "1500000000000");
  EXPECT_EQ(u128_to_string(parse_economic_amount("0.000000000001").value()), "1");
  EXPECT_EQ(u128_to_string(parse_economic_amount("0.999999999999").value()), "999999999999");
  EXPECT_EQ(u128_to_string(parse_economic_amount("12.034").value()), "12034000000000");
  // The largest amount is 10^30 - 1.
  EXPECT_EQ(u128_to_string(parse_economic_amount(kMaxInteger + "." + kMaxFraction).value()),
            std::string(30, '9'));
  EXPECT_EQ(u128_to_string(parse_economic_amount(kMaxInteger).value()),
            kMaxInteger + std::string(12, '0'));
}

TEST(EconomicAmount, ValueRefusesNonDigitsAndTooManyFractionDigits) {
  // The last text has 13 fraction digits and is refused, not rounded to zero.
  for (const char* text : {"", "1.", ".5", "+1", "-1", "1e3", "1.2.3", " 1", "0.0000000000001"}) {
    auto value = parse_economic_amount(text);
    ASSERT_FALSE(value.ok()) << text;
    EXPECT_EQ(value.error(), core_error::Amount) << text;
  }
  // Outside the grammar but still exact where it fits: trailing zeros and
  // leading zeros carry no extra value.
  EXPECT_EQ(u128_to_string(parse_economic_amount("01.50").value()), "1500000000000");
  // A 39-digit integer part does not fit in 128 bits.
  EXPECT_FALSE(parse_economic_amount(std::string(39, '9')).ok());
  // 27 integer digits fit 128 bits as digits but not once scaled by 10^12.
  EXPECT_FALSE(parse_economic_amount(std::string(27, '9')).ok());
}

TEST(EconomicAmount, PositiveAndBelowOne) {
  EXPECT_FALSE(economic_amount_is_positive("0"));
  EXPECT_TRUE(economic_amount_is_positive("0.000000000001"));
  EXPECT_TRUE(economic_amount_is_positive("0.5"));
  // Malformed text is false here and in the below-one check, so a false answer does not prove that
  // an amount is zero, or that it is one or more.
  EXPECT_FALSE(economic_amount_is_positive("x"));

  EXPECT_TRUE(economic_amount_is_below_one("0"));
  EXPECT_TRUE(economic_amount_is_below_one("0.999999999999"));
  EXPECT_FALSE(economic_amount_is_below_one("1"));
  EXPECT_FALSE(economic_amount_is_below_one("1.000000000001"));
  EXPECT_FALSE(economic_amount_is_below_one("2.5"));
  EXPECT_FALSE(economic_amount_is_below_one(""));
}

}  // namespace
}  // namespace bw
