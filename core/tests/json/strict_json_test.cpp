/*
 * Fixes the line between the strict reader and the looser bounded one, and the value rules applied
 * to their trees. The strict reader refuses repeated members, fractions, exponents and integers
 * beyond 64 bits. The bounded reader takes fractions and lets the last repeated member win, but
 * shares the depth limit and the refusal of byte-order marks and trailing text. Two tests compare
 * the count of wiped bytes around a refused parse, to show that texts already read are wiped. The
 * last tests cover exact member sets and equality.
 */
#include "core/json/strict_json.h"

#include <gtest/gtest.h>

#include "core/json/json_values.h"
#include "core/util/secret_bytes.h"
#include "testing/wipe_counter.h"

namespace bw {
namespace {

std::string nested_array_text(std::size_t depth) {
  return std::string(depth, '[') + "1" + std::string(depth, ']');
}

TEST(StrictJson, AcceptsTheStrictSubset) {
  // The name a may repeat in {"a":{"a":1}} because the two belong to different objects. The long
  // integers are the ends of the unsigned and signed 64-bit ranges, and 127 nested arrays are the
  // deepest text accepted.
  const std::string accepted[] = {
      R"({"a":1})",
      " \t\r\n{ \"a\" :\n1 }\t ",
      R"({"a":{"a":1}})",
      R"({"a":18446744073709551615})",
      R"({"a":-9223372036854775808})",
      "{\"a\":1} \n",
      R"(["\t"])",
      R"("\ud83d\ude00")",
      R"("\/\b\f\n\r\t\"\\\u00E9")",
      nested_array_text(127),
      "true",
      "null",
  };
  for (const auto& text : accepted) EXPECT_TRUE(parse_strict_json(text).has_value()) << text;
}

TEST(StrictJson, RefusesWhatAStockParseLetsThrough) {
  // Several entries lie one step outside what is accepted: the long integers are one past the ends
  // of their ranges, and 128 arrays are one level too deep. Texts with a NUL give their length, 9
  // and 10, so that the string does not stop at it.
  const std::string refused[] = {
      "",
      "   ",
      R"({"a":1,"a":1})",          // repeated member, equal values
      R"({"a":1,"a":2})",
      R"({"a":1.0})",
      R"({"a":1e0})",
      R"({"a":2E-1})",
      R"({"a":-0})",
      R"({"a":18446744073709551616})",
      R"({"a":-9223372036854775809})",
      R"({"a":01})",
      R"({"a":+1})",
      R"({"a":-})",
      "{\"a\":1}x",
      "{\"a\":1}{}",
      nested_array_text(128),
      "[\"a\tb\"]",                 // raw control character
      R"("\ud83d")",
      R"("\ud83dx")",
      R"("\ud83d\u0041")",
      R"("\ude00")",
      R"("\x")",
      "\"\xC3\x28\"",               // invalid UTF-8
      "\"\xED\xA0\x80\"",           // encoded surrogate
      "[1,]",
      R"({"a":1,})",
      "\xEF\xBB\xBF{\"a\":1}",      // byte-order mark
      std::string("{\"a\":1}\0x", 9),  // NUL byte
      std::string("{\"a\":\"b\0\"}", 10),
      "TRUE",
      "nul",
      "/*c*/1",
      "\f1",                        // form feed is no JSON white space
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_strict_json(text).has_value()) << text;
}

TEST(StrictJson, HoldsIntegersByRange) {
  auto tree = parse_strict_json(R"([0,18446744073709551615,-1,-9223372036854775808])");
  ASSERT_TRUE(tree);
  // A non-negative integer is held as unsigned, even 0, and a negative one as signed.
  EXPECT_TRUE((*tree)[0].is_number_unsigned());
  EXPECT_EQ((*tree)[1].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ((*tree)[2].get<std::int64_t>(), -1);
  EXPECT_EQ((*tree)[3].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
}

TEST(StrictJson, BoundedReaderKeepsLastOfRepeatedMemberAndKeepsDepthLimit) {
  auto tree = parse_bounded_json(R"({"x":1,"x":{"y":2}})");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->size(), 1u);
  EXPECT_EQ((*tree)["x"]["y"].get<int>(), 2);
  EXPECT_TRUE(parse_bounded_json(R"({"a":1.5})").has_value());
  EXPECT_FALSE(parse_bounded_json(nested_array_text(128)).has_value());
  EXPECT_FALSE(parse_bounded_json("\xEF\xBB\xBF{}").has_value());
  EXPECT_FALSE(parse_bounded_json("{} x").has_value());
}

TEST(StrictJson, RefusedTextLeavesNoParsedSecretUnwiped) {
  // A credential document refused late (a trailing comma, a repeated member)
  // has already been parsed in part; those parsed texts are wiped.
  const std::string secret(200, 's');
  for (const std::string& text :
       {"{\"api_secret\":\"" + secret + "\"},", "{\"api_secret\":\"" + secret +
                                                    "\",\"api_secret\":\"x\"}"}) {
    // Read anew for each text, so that wiping done for one cannot satisfy the check of the other.
    const std::size_t before = wiped_bytes_for_testing();
    EXPECT_FALSE(parse_strict_json(text).has_value());
    EXPECT_GE(wiped_bytes_for_testing() - before, secret.size()) << text;
  }
}

TEST(StrictJson, RefusedRepeatedNameIsWipedToo) {
  // The repeated name is the refused token itself: it is wiped where it was
  // read, as is the first copy held in the tree.
  const std::string name(200, 'n');
  const std::string text = "{\"" + name + "\":1,\"" + name + "\":2}";
  const std::size_t before = wiped_bytes_for_testing();
  EXPECT_FALSE(parse_strict_json(text).has_value());
  // Two copies of 200 bytes make 400; a lower count would mean that one of the two names was left.
  EXPECT_GE(wiped_bytes_for_testing() - before, 2 * name.size());
  // The ordinary reader still keeps the last value.
  auto last = parse_bounded_json(text);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)[name], Json(2));
}

TEST(StrictJson, HasExactMembers) {
  auto ab = *parse_strict_json(R"({"a":1,"b":2})");
  EXPECT_TRUE(has_exact_members(ab, {"a", "b"}));
  EXPECT_TRUE(has_exact_members(ab, {"b", "a"}));
  EXPECT_FALSE(has_exact_members(ab, {"a", "b", "c"}));
  EXPECT_FALSE(has_exact_members(ab, {"a"}));
  // The count matches here, so the names themselves have to be compared.
  EXPECT_FALSE(has_exact_members(ab, {"a", "c"}));
  // An empty list does not match an array, because the value must be an object.
  EXPECT_FALSE(has_exact_members(*parse_strict_json("[1]"), {}));
  EXPECT_TRUE(has_exact_members(*parse_strict_json("{}"), {}));
}

TEST(JsonValues, EqualityByProtocolRules) {
  EXPECT_FALSE(json_equal(Json(5), Json(5.0)));
  EXPECT_TRUE(json_equal(Json(5), *parse_strict_json("5")));  // signed built, unsigned parsed
  // As unsigned 64-bit numbers, -1 and 18446744073709551615 have the same bits, so comparing
  // through a cast would call them equal.
  EXPECT_FALSE(json_equal(Json(-1), Json(18446744073709551615u)));
  EXPECT_TRUE(json_equal(*parse_strict_json(R"({"a":1,"b":[1,"x"]})"),
                         *parse_strict_json(R"({"b":[1,"x"],"a":1})")));
  // A null member counts as absent; a member holding 0 does not.
  EXPECT_TRUE(json_equal(*parse_strict_json(R"({"a":null})"), Json::object()));
  EXPECT_FALSE(json_equal(*parse_strict_json(R"({"a":0})"), Json::object()));
  EXPECT_FALSE(json_equal(Json("1"), Json(1)));
  EXPECT_FALSE(json_equal(*parse_strict_json("[1,2]"), *parse_strict_json("[2,1]")));
  EXPECT_TRUE(member_equal(*parse_strict_json(R"({"a":null})"), Json::object(), "a"));
  EXPECT_FALSE(as_u64(Json(-1)).has_value());
  EXPECT_EQ(as_u64(Json(3)).value(), 3u);
  EXPECT_FALSE(as_u64(Json(3.0)).has_value());
}

}  // namespace
}  // namespace bw
