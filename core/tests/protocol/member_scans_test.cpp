/*
 * Tests the scans that ask one question about a list of named members in a JSON document: all
 * booleans, all policy decimals, any that is not a 64-digit lowercase hex text, any that differs
 * between two documents. The cases fix how absent members, wrong types and empty name lists count.
 */
#include "core/protocol/member_scans.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/json/strict_json.h"

namespace bw {
namespace {

// On a parse failure this records the text and returns a default value, so the calling test goes
// on without dereferencing an empty result.
Json parse(std::string_view text) {
  auto tree = parse_strict_json(text);
  EXPECT_TRUE(tree.has_value()) << text;
  return tree.value_or(Json());
}

TEST(MemberScans, AllMembersBoolean) {
  const Json value = parse(R"({"a":true,"b":false,"c":"true","d":null,"e":1})");
  EXPECT_TRUE(all_members_boolean({"a", "b"}, value));
  // An empty list holds for any document, as nothing contradicts it.
  EXPECT_TRUE(all_members_boolean({}, value));
  EXPECT_FALSE(all_members_boolean({"a", "c"}, value));  // a text
  EXPECT_FALSE(all_members_boolean({"d"}, value));       // null
  EXPECT_FALSE(all_members_boolean({"e"}, value));       // a number
  EXPECT_FALSE(all_members_boolean({"a", "absent"}, value));
  // An array has no named members, so the scan answers false.
  EXPECT_FALSE(all_members_boolean({"a"}, Json::array({true})));
}

TEST(MemberScans, AllMembersPolicyDecimal) {
  const Json value = parse(R"({"a":"0","b":"12.5","c":"1.50","d":5,"e":null})");
  EXPECT_TRUE(all_members_policy_decimal({"a", "b"}, value));
  // One bad member is enough: 1.50 has a trailing zero and is not canonical.
  EXPECT_FALSE(all_members_policy_decimal({"a", "c"}, value));
  EXPECT_FALSE(all_members_policy_decimal({"d"}, value));
  EXPECT_FALSE(all_members_policy_decimal({"e"}, value));
  EXPECT_FALSE(all_members_policy_decimal({"absent"}, value));
}

TEST(MemberScans, AnyMemberNotHex64) {
  const std::string hex(64, 'a');
  Json value = Json::object();
  value["good"] = hex;
  value["digits"] = std::string(64, '7');
  // Still 64 characters, so only the letter case can make it fail.
  value["upper"] = std::string(63, 'a') + "A";
  value["short"] = std::string(63, 'a');
  value["long"] = std::string(65, 'a');
  value["number"] = 7;
  EXPECT_FALSE(any_member_not_hex64({"good", "digits"}, value));
  EXPECT_FALSE(any_member_not_hex64({}, value));
  for (const char* bad : {"upper", "short", "long", "number", "absent"}) {
    // The good member comes first, so the scan has to look beyond it to find the bad one.
    EXPECT_TRUE(any_member_not_hex64({"good", bad}, value)) << bad;
  }
}

TEST(MemberScans, AnyMemberDiffersUsesProtocolEquality) {
  const Json a = parse(R"({"n":5,"s":"x","o":{"p":1,"q":[1,"y"]},"z":null})");
  Json b = parse(R"({"o":{"q":[1,"y"],"p":1},"s":"x","n":5})");
  EXPECT_FALSE(any_member_differs({"n", "s", "o", "z"}, a, b));  // absent z counts as null
  EXPECT_FALSE(any_member_differs({}, a, parse("{}")));
  EXPECT_FALSE(any_member_differs({"missing"}, a, b));

  Json built = Json::object();  // integers built in code are signed; parsed ones unsigned
  built["n"] = 5;
  EXPECT_FALSE(any_member_differs({"n"}, a, built));

  struct Case {
    const char* name;
    const char* b_value;
  };
  // Equality is strict about type and content: 5 differs from 5.0 and from the text "5", letter
  // case counts, an extra nested member counts, and null is not false.
  const Case differing[] = {{"n", "5.0"}, {"n", "\"5\""}, {"s", "\"X\""},
                            {"o", R"({"p":1,"q":[1,"y"],"r":2})"}, {"z", "false"}};
  for (const auto& c : differing) {
    Json changed = b;
    changed[c.name] = parse_bounded_json(c.b_value).value();  // keeps 5.0 a float
    EXPECT_TRUE(any_member_differs({"s", c.name}, a, changed)) << c.name << " " << c.b_value;
  }
  // Absence equals null only; against the text "x" it is a difference.
  Json without = b;
  without.erase("s");
  EXPECT_TRUE(any_member_differs({"s"}, a, without));

  // The names may also come from a named array, not just a braced list.
  const std::array<std::string_view, 2> names = {"n", "s"};
  EXPECT_FALSE(any_member_differs(names, a, b));
}

}  // namespace
}  // namespace bw
