/*
 * Tests reading a record given either as an object with named members or as an array in rule
 * order. Both forms come out as pointers in rule order, with nullptr for an absent member. Typed
 * reads take such pointers and refuse nullptr, other kinds and numbers out of range. RecordReader
 * remembers a refusal, so its caller can read the members first and ask ok() at the end.
 */
#include "core/json/record_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/json/strict_json.h"

namespace bw {
namespace {

// a: required; b: optional; c: optional, a null kept for the typed reads.
constexpr std::array<MemberRule, 3> kRules{{{"a"}, {"b", true}, {"c", true, true}}};

// Missing stands for a null pointer, Null for a pointer to a JSON null.
enum Slot { Missing, Null, Value };

TEST(RecordReader, ReadsBothFormsByTheRules) {
  struct Case {
    const char* text;
    bool accepted;
    std::array<Slot, 3> slots;
  };
  // {"a":1} passes with one member because the minimum length applies to arrays. A null b turns
  // into Missing while c keeps its null, and the required a may be null as long as it is there.
  const Case cases[] = {
      {R"({"a":1,"b":2,"c":3})", true, {Value, Value, Value}},
      {R"({"c":3,"a":1})", true, {Value, Missing, Value}},
      {R"({"a":1})", true, {Value, Missing, Missing}},
      {R"({"a":null,"b":null,"c":null})", true, {Null, Missing, Null}},
      {R"({"b":2,"c":3})", false, {}},          // required member missing
      {R"({"a":1,"d":4})", false, {}},          // unknown member
      {R"([1,2,3])", true, {Value, Value, Value}},
      {R"([1,null,null])", true, {Value, Missing, Null}},
      {R"([1,2])", true, {Value, Value, Missing}},  // at least min_array_length
      {R"([1])", false, {}},
      {R"([1,2,3,4])", false, {}},
      {R"("a")", false, {}},
      {R"(null)", false, {}},
  };
  for (const Case& c : cases) {
    auto tree = parse_strict_json(c.text);
    ASSERT_TRUE(tree.has_value()) << c.text;
    auto members = read_record_members(*tree, kRules, 2);
    ASSERT_EQ(members.has_value(), c.accepted) << c.text;
    if (!members) continue;
    for (std::size_t i = 0; i < 3; ++i) {
      const Json* member = (*members)[i];
      const Slot seen = member == nullptr ? Missing : member->is_null() ? Null : Value;
      EXPECT_EQ(seen, c.slots[i]) << c.text << " member " << i;
    }
  }
}

TEST(RecordReader, NamesFormNeedsEveryMember) {
  for (const char* accepted : {R"({"y":2,"x":1})", R"([1,2])", R"({"x":null,"y":2})"}) {
    const auto tree = parse_strict_json(accepted);
    auto members = read_record_members(*tree, {"x", "y"});
    ASSERT_TRUE(members.has_value()) << accepted;
    EXPECT_NE((*members)[0], nullptr);
    EXPECT_EQ(*(*members)[1], Json(2));
  }
  for (const char* refused : {R"({"x":1})", R"({"x":1,"y":2,"z":3})", R"([1])", R"([1,2,3])",
                              R"({"x":1,"z":2})"}) {
    EXPECT_FALSE(read_record_members(*parse_strict_json(refused), {"x", "y"}).has_value())
        << refused;
  }
}

TEST(RecordReader, TypedReadsRefuseOtherKindsAndAbsence) {
  const Json text("t");
  const Json big(std::uint64_t{1} << 40);
  const Json negative(-1);
  EXPECT_EQ(read_text(&text), "t");
  EXPECT_FALSE(read_text(nullptr));
  EXPECT_FALSE(read_text(&big));
  EXPECT_EQ(read_u64(&big), std::uint64_t{1} << 40);
  EXPECT_FALSE(read_u64(&negative));
  // 2^40 is 1099511627776, above the 32-bit maximum of 4294967295.
  EXPECT_FALSE(read_u32(&big));
  EXPECT_FALSE(read_unsigned(&big, 1000));
  EXPECT_EQ(read_unsigned(&big, UINT64_MAX), std::uint64_t{1} << 40);

  // A refused read marks the record, the later reads still run.
  const std::array<const Json*, 2> members{&big, &text};
  RecordReader in(members);
  std::string out;
  in.text(0, out);
  // A refused number comes back as 0, which a real member could also hold; ok() is what tells the
  // two apart.
  EXPECT_EQ(in.number(1, UINT64_MAX), 0U);
  EXPECT_FALSE(in.ok());
}

}  // namespace
}  // namespace bw
