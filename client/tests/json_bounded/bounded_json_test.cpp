/*
 * Tests parse_json_value_bounded at its limits and on malformed text. The helpers build arrays,
 * objects and nestings of a chosen size, so that a limit can be tried exactly and one above it.
 * Refusals come in two kinds, TooLong for the byte count and Malformed for the content.
 */
#include "client/json_bounded/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

namespace bw {
namespace {

bool reads(std::string_view text, std::size_t limit = 1 << 20) {
  return parse_json_value_bounded(text, limit).ok();
}

std::string repeated(std::string_view open, std::size_t n, std::string_view close) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += open;
  for (std::size_t i = 0; i < n; ++i) s += close;
  return s;
}

std::string array_of(std::size_t n) {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) s += (i ? ",1" : "1");
  return s + "]";
}

// Numbers the keys, so object_of(2) is {"k0":0,"k1":0}. Equal keys would be refused as duplicates
// and hide the limit on members.
std::string object_of(std::size_t n) {
  std::string s = "{";
  for (std::size_t i = 0; i < n; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return s + "}";
}

TEST(BoundedJson, LengthLimitIsTestedFirst) {
  EXPECT_TRUE(reads("[1,2]", 5));
  // The text is valid JSON with a trailing space, six bytes against a limit of five, so whitespace
  // counts towards the length.
  const auto over = parse_json_value_bounded("[1,2] ", 5);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), BoundedJsonError::TooLong);
  // Even text that is not JSON is refused for its length alone.
  EXPECT_EQ(parse_json_value_bounded("xxxxxx", 5).error(), BoundedJsonError::TooLong);
}

TEST(BoundedJson, FixedLimitsAtTheLimitAndOneOver) {
  EXPECT_TRUE(reads(array_of(1024)));
  EXPECT_FALSE(reads(array_of(1025)));
  EXPECT_TRUE(reads(object_of(128)));
  EXPECT_FALSE(reads(object_of(129)));
  // Arrays may nest 127 deep; one level more is refused.
  EXPECT_TRUE(reads(repeated("[", 127, "]")));
  EXPECT_FALSE(reads(repeated("[", 128, "]")));
  EXPECT_FALSE(reads(repeated("{\"a\":", 128, "}") + "0"));
}

TEST(BoundedJson, RefusesWhatIsNotExactlyOneValue) {
  using namespace std::string_view_literals;
  const std::string_view cases[] = {""sv, "   ", "{\"a\":1,\"a\":1}", "{\"a\":1,\"a\":[2]}",
        "[{\"b\":{\"a\":1,\"a\":1}}]", "{\"a\":1,\"\\u0061\":2}", "1,", "1 2", "[1]]", "\xEF\xBB\xBF{}",
        "{}\0"sv, "\"a\x01\"", "\"\xC3\x28\"", "1e400", "-1e400", "tru",
        "[1,]", "{\"a\"}", "01"};
  for (std::string_view text : cases) {
    const auto result = parse_json_value_bounded(text, 100);
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.error(), BoundedJsonError::Malformed) << text;
  }
  EXPECT_TRUE(reads("{\"a\":[1,2]}  \n\r\t"));
  EXPECT_TRUE(reads("\"\\u00e9\\n\""));
}

TEST(BoundedJson, NumbersKeepTheirKind) {
  // The JSON library also calls unsigned values integers, so -5 needs both checks to show that it
  // is a signed one.
  EXPECT_TRUE(parse_json_value_bounded("-5", 10)->is_number_integer());
  EXPECT_FALSE(parse_json_value_bounded("-5", 10)->is_number_unsigned());
  EXPECT_TRUE(parse_json_value_bounded("5", 10)->is_number_unsigned());
  EXPECT_TRUE(parse_json_value_bounded("5.0", 10)->is_number_float());
  EXPECT_TRUE(parse_json_value_bounded("1e3", 10)->is_number_float());
  // This is 2^64 - 1, the largest value that still fits; reading it back unchanged shows that it
  // did not pass through a double.
  EXPECT_EQ(parse_json_value_bounded("18446744073709551615", 30)->get<std::uint64_t>(),
            18446744073709551615ULL);
}

}  // namespace
}  // namespace bw
