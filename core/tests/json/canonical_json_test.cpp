/*
 * Pins, byte for byte, the canonical JSON that signing bytes and digests are built from: members
 * sorted by raw name bytes, no white space between tokens, printable ASCII output. Inputs come
 * from the strict reader or, where that reader would refuse them, as with fractions and broken
 * UTF-8, are built in code. The signing form is compared with the canonical form of the same tree
 * without its top-level signature. Encoders that return a string and those that append to a
 * SecretText must agree on the output and on the depth limit.
 */
#include "core/json/canonical_json.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/util/secret_bytes.h"

#include "core/json/strict_json.h"

namespace bw {
namespace {

// Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. A refused
// encoding yields an empty string, which equals no expected text, since JSON has at least one
// character.
std::string canonical_of_text(std::string_view text) {
  auto tree = parse_strict_json(text);
  EXPECT_TRUE(tree.has_value()) << text;
  auto bytes = canonical_json_bytes(*tree);
  EXPECT_TRUE(bytes.ok()) << text;
  return bytes.ok() ? bytes.value() : std::string();
}

TEST(CanonicalJson, EncodesByTheRules) {
  struct Case {
    const char* input;
    const char* canonical;
  };
  // Characters above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
  // ten bits, 0x3D, give d83d and whose lower ten, 0x200, give de00. DEL is escaped though JSON
  // lets it stand raw, and the slash stays bare.
  const Case cases[] = {
      {R"({"b":1,"a":[true,null,"x"]})", R"({"a":[true,null,"x"],"b":1})"},
      // Raw byte order of names: B < a < aa < b < é (C3 A9), é written escaped.
      {"{\"b\":1,\"aa\":2,\"a\":3,\"B\":4,\"\xC3\xA9\":5}",
       R"({"B":4,"a":3,"aa":2,"b":1,"\u00e9":5})"},
      {"{}", "{}"},
      {"[]", "[]"},
      {" { \"a\" :\t[ 1 ,\n2 ]\r} ", R"({"a":[1,2]})"},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", R"("\u00e9\u20ac\ud83d\ude00")"},
      {"\"\x7f\"", R"("\u007f")"},
      {R"("a\nb\u001fc/d\"e\\f\b\f\r\t")", R"("a\nb\u001fc/d\"e\\f\b\f\r\t")"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"0", "0"},
      {"\"text\"", "\"text\""},
      {R"({"x":{"z":1,"y":{"b":2,"a":1}}})", R"({"x":{"y":{"a":1,"b":2},"z":1}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_of_text(c.input), c.canonical) << c.input;
  }
}

TEST(CanonicalJson, IntegerExtremesBuiltInCode) {
  Json tree = Json::object();
  tree["max"] = std::numeric_limits<std::uint64_t>::max();
  tree["min"] = std::numeric_limits<std::int64_t>::min();
  tree["zero"] = 0;
  auto bytes = canonical_json_bytes(tree);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes.value(), R"({"max":18446744073709551615,"min":-9223372036854775808,"zero":0})");
}

TEST(CanonicalJson, RefusesFloatAnywhereWithoutOutput) {
  Json deep = Json::object();
  // 1.0 is whole but held as a float, and the kind decides, not the value. It sits inside four
  // containers behind valid siblings, so the encoder meets it after other content and must still
  // return no text.
  deep["a"] = Json::array({1, Json::object({{"b", Json::array({true, 1.0})}})});
  auto bytes = canonical_json_bytes(deep);
  ASSERT_FALSE(bytes.ok());
  // Pins the number behind the error code as well, so renumbering the error values fails here.
  EXPECT_EQ(static_cast<int>(bytes.error()), 3);
  EXPECT_FALSE(canonical_json_bytes(Json(0.5)).ok());
}

TEST(CanonicalJson, RefusesInvalidUtf8) {
  Json tree = Json::object();
  tree["a"] = std::string("\xC3\x28");
  EXPECT_FALSE(canonical_json_bytes(tree).ok());
  Json bad_name = Json::object();
  bad_name[std::string("\xFF")] = 1;
  EXPECT_FALSE(canonical_json_bytes(bad_name).ok());
}

TEST(CanonicalJson, OutputIsPrintableAscii) {
  std::string all;
  // Starts at 1, leaving NUL out. The bytes appended below are U+0080, U+07FF, U+FFFF and
  // U+10FFFF: the first two-byte character, then the last ones of two, three and four bytes.
  for (int c = 1; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  all += "\xC2\x80\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF";
  auto bytes = canonical_json_bytes(Json(all));
  ASSERT_TRUE(bytes.ok());
  for (char ch : bytes.value()) {
    auto c = static_cast<unsigned char>(ch);
    EXPECT_GE(c, 0x20);
    EXPECT_LE(c, 0x7E);
  }
}

TEST(CanonicalJson, SigningBytesAreTheCanonicalBytesWithoutTheSignature) {
  // The signature stands alone, between other members, and last in sorted order, so leaving it out
  // must not leave a stray comma. The first case has to give {}.
  const char* const cases[] = {
      R"({"signature":"s"})",
      R"({"a":1,"signature":"s","z":[0,255,[]]})",
      R"({"b\u00e9":"\u00fc\ud83d\ude00","a\n":"\"q\"","signature":null,"c":{"y":true,"x":-3}})",
      R"({"big":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30],"signature":"s"})",
  };
  for (const char* text : cases) {
    auto tree = parse_strict_json(text);
    ASSERT_TRUE(tree) << text;
    Json without = *tree;
    without.erase("signature");
    auto expected = canonical_json_bytes(without);
    ASSERT_TRUE(expected.ok()) << text;
    EXPECT_EQ(canonical_signing_bytes(*tree).value(), expected.value()) << text;
  }
}

TEST(CanonicalJson, SigningBytesDropOnlyTopLevelSignature) {
  auto tree = parse_strict_json(R"({"signature":"x","a":{"signature":"y"}})");
  ASSERT_TRUE(tree);
  auto bytes = canonical_signing_bytes(*tree);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes.value(), R"({"a":{"signature":"y"}})");
  EXPECT_TRUE(tree->contains("signature"));  // the input is unchanged
  // A tree without a signature gives the same bytes, so signing before the member is added and
  // checking afterwards work on equal input.
  auto without = parse_strict_json(R"({"a":{"signature":"y"}})");
  EXPECT_EQ(canonical_signing_bytes(*without).value(), bytes.value());
  Json signed_float = Json::object({{"signature", "x"}, {"a", Json::array({1, 2.5})}});
  EXPECT_FALSE(canonical_signing_bytes(signed_float).ok());
  Json signed_bad_text = Json::object({{"signature", "x"}, {"a", std::string("\xC3\x28")}});
  EXPECT_FALSE(canonical_signing_bytes(signed_bad_text).ok());
}

TEST(CanonicalJson, DomainDigestMatchesIndependentHash) {
  // sha256 of {"domain":"velmorant.brackenway.listing-update/v2/listing-snapshot","value":{"a":1}}
  // computed with python3 hashlib.
  auto digest = domain_digest("velmorant.brackenway.listing-update/v2/listing-snapshot",
                              Json::object({{"a", 1}}));
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(digest.value(), "9618900e58d1d8cec537661470752b638d7cde39fa52285d6569fecf9f2a085c");
}

// `depth` arrays, each the only element of the one around it, built without
// recursion.
Json nested_array_value(std::size_t depth) {
  Json root = Json::array();
  Json* innermost = &root;
  for (std::size_t i = 1; i < depth; ++i) {
    innermost->push_back(Json::array());
    innermost = &innermost->back();
  }
  return root;
}

TEST(CanonicalJson, RefusesTreesDeeperThanTheReaderAccepts) {
  const Json deepest = nested_array_value(kMaxJsonDepth);
  EXPECT_TRUE(canonical_json_bytes(deepest).ok());
  EXPECT_TRUE(compact_json(deepest).ok());
  SecretText fits;
  EXPECT_TRUE(append_canonical_json(deepest, fits));
  // The same tree inside one more container no longer fits.
  SecretText enclosed;
  // The 1 counts containers already open around the value, which brings a tree of kMaxJsonDepth
  // levels to one too many.
  EXPECT_FALSE(append_compact_json(deepest, enclosed, 1));

  for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{10'000}}) {
    Json deep = nested_array_value(depth);
    EXPECT_FALSE(canonical_json_bytes(deep).ok()) << depth;
    EXPECT_FALSE(compact_json(deep).ok()) << depth;
    EXPECT_FALSE(json_value_digest(deep).ok()) << depth;
    EXPECT_FALSE(domain_digest("tag", deep).ok()) << depth;
    Json record = Json::object();
    record["value"] = std::move(deep);
    record["signature"] = "s";
    EXPECT_FALSE(canonical_signing_bytes(record).ok()) << depth;
    SecretText out;
    EXPECT_FALSE(append_canonical_json(record, out)) << depth;
    EXPECT_FALSE(append_compact_json(record, out)) << depth;
  }
}

TEST(CanonicalJson, WipingFormsWriteTheSameBytes) {
  auto tree = parse_strict_json(R"({"b":"caf\u00e9","a":[1,-2,{"x":null}],"s":"\u0001\"\\"})");
  ASSERT_TRUE(tree.has_value());
  SecretText canonical;
  SecretText compact;
  ASSERT_TRUE(append_canonical_json(*tree, canonical));
  ASSERT_TRUE(append_compact_json(*tree, compact));
  EXPECT_EQ(canonical.view(), canonical_json_bytes(*tree).value());
  EXPECT_EQ(compact.view(), compact_json(*tree).value());

  Json with_float = Json::object();
  with_float["f"] = 1.5;
  SecretText refused;
  EXPECT_FALSE(append_canonical_json(with_float, refused));
  // Refusing fractions is a rule of the canonical form, not of the compact one, so the tree
  // refused above is written here.
  EXPECT_TRUE(append_compact_json(with_float, refused));
  SecretText bad_text;
  EXPECT_FALSE(append_canonical_json(Json(std::string("\xC3")), bad_text));
}

}  // namespace
}  // namespace bw
