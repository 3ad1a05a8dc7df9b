/*
 * Checks that reading named arrays of small integers straight into byte strings changes how the
 * tree holds them and nothing else. Texts go through a reader with the byte-string rules and one
 * without; both must agree on acceptance, and the trees must be equal once expand_byte_strings has
 * run. The signing encoder for trees with byte strings is held to the ordinary signing encoder in
 * the same way. One test reads the count of wiped bytes around a refused parse.
 */
#include "core/json/byte_string_json.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "core/json/canonical_json.h"
#include "core/json/strict_json.h"
#include "core/util/secret_bytes.h"
#include "testing/wipe_counter.h"

namespace bw {
namespace {

constexpr std::array<std::string_view, 2> kNames = {"bytes", "more"};

// The 2 is the depth at which the names apply: members of an object directly inside the top-level
// one. In {"bytes":[1],"p":{"bytes":[0,255]}} the inner array becomes a byte string and the outer
// one stays an array.
JsonReadRules byte_rules() { return strict_rules_with_byte_strings(kNames, 2); }

std::string nested_arrays(std::size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Texts on both sides of every strict rule, with byte strings in and around
// the members read into bytes.
std::vector<std::string> differential_texts() {
  // The depth cases sit on the reader's limit of 127 levels: two objects around the value plus 125
  // arrays make 127, and 126 arrays are one too many. The text holding a NUL passes its length,
  // 21, because a string built from a bare literal would end at the NUL.
  std::vector<std::string> texts = {
      R"({"p":{"bytes":[0,1,9,10,99,100,254,255]}})",
      R"({"p":{"bytes":[]}})",
      R"({"p":{"bytes":[ 1 , 2 ],"more":[3]}})",
      R"({"p":{"bytes":[1,256]}})",
      R"({"p":{"bytes":[1,-1]}})",
      R"({"p":{"bytes":[1,-0]}})",
      R"({"p":{"bytes":[1,+1]}})",
      R"({"p":{"bytes":[1,1.0]}})",
      R"({"p":{"bytes":[1,1e2]}})",
      R"({"p":{"bytes":[1,01]}})",
      R"({"p":{"bytes":[1,18446744073709551616]}})",
      R"({"p":{"bytes":[1,"x"]}})",
      R"({"p":{"bytes":[1,null,true]}})",
      R"({"p":{"bytes":[1,[2]]}})",
      R"({"p":{"bytes":[1,{"a":2}]}})",
      R"({"p":{"bytes":[[],1]}})",
      R"({"p":{"bytes":[1,]}})",
      R"({"p":{"bytes":[1 2]}})",
      R"({"p":{"bytes":[1,2}})",
      R"({"p":{"bytes":"text"}})",
      R"({"p":{"bytes":7}})",
      R"({"p":{"bytes":{"bytes":[1]}}})",
      R"({"p":{"bytes":[1],"bytes":[1]}})",
      R"({"p":{"bytes":[1]},"p":{}})",
      R"({"bytes":[1,2],"p":{"other":[1,2]}})",
      R"({"p":{"q":{"bytes":[1,2]}}})",
      R"([{"bytes":[1,2]}])",
      R"({"p":[{"bytes":[1,2]}]})",
      R"({"p":{"bytes":[1,2]}} x)",
      R"({"p":{"bytes":[1,2]}},)",
      "\xEF\xBB\xBF{\"p\":{\"bytes\":[1]}}",
      std::string("{\"p\":{\"bytes\":[1,\0]}}", 21),
      "{\"p\":{\"bytes\":[1,2],\"t\":\"\xC3\x28\"}}",
      // Texts that a pass over the raw text could misread.
      R"({"p":{"\u0062ytes":[],"bytes":[1,2]}})",
      R"({"p":{"\u0062ytes":[3],"more":[1,2]}})",
      R"({"p":{"t":"[\"bytes\":[1]","bytes":[1]}})",
      R"({"p":{"t":"\\","bytes":[1]}})",
      R"({"p":{"x":"bytes","bytes":[5],"y":["bytes",[6]]}})",
      R"({"p":{"a":[{"bytes":[1]}],"bytes":[7]}})",
      R"({"p":{"bytes" : [ 1 ,2 , 3 ] , "more":[ ]}})",
      "{\"p\":{\"bytes\":[\t1,\r\n2]}}",
      "{\"p\":{\"bytes\":[\f1]}}",
      R"({"p":{"bytes":[0255]}})",
      R"({"p":{"bytes":[1000]}})",
      R"({"p":{"bytes":[2550]}})",
      R"({"p":{"bytes":[00]}})",
      R"({"p":{"bytes":[1,2.5]}})",
      R"({"p":{"bytes":[ -1]}})",
      R"({"p":{"bytes":[1,2]]})",
      R"({"p":{"bytes":[1,2]})",
      R"({"p":{"bytes":[1,2],"t":"open}})",
      R"({"p":{"x":1:"bytes":[1]}})",
      R"({"p":{"bytes"[1]}})",
      R"({"p":{"bytes":[1]}}]})",
      R"({"p":{"bytes":[1],"bytes":[2]}})",
      R"({"p":{"bytes":[1]},"q":{"bytes":[1],"bytes":[]}})",
      "{\"p\":{\"bytes\":" + nested_arrays(125, "1") + "}}",
      "{\"p\":{\"bytes\":" + nested_arrays(126, "1") + "}}",
      "{\"p\":{\"bytes\":" + nested_arrays(125, "") + "}}",
      "{\"p\":{\"bytes\":" + nested_arrays(126, "") + "}}",
  };
  return texts;
}

TEST(ByteStringJson, AcceptsExactlyWhatTheStrictReaderAcceptsWithTheSameValues) {
  for (const std::string& text : differential_texts()) {
    const auto plain = parse_strict_json(text);
    auto bytes = parse_json_with_rules(text, byte_rules());
    ASSERT_EQ(plain.has_value(), bytes.has_value()) << text;
    if (!plain) continue;
    // Expansion turns byte strings back into arrays of numbers in place; without it the trees
    // would differ in type wherever a byte string was read.
    expand_byte_strings(*bytes);
    EXPECT_EQ(*bytes, *plain) << text;
  }
}

TEST(ByteStringJson, KeepsOnlyNamedByteArraysAtTheirDepthAsBytes) {
  // The name bytes stands at depths 1, 2 and 3, and just the one directly in p may become a byte
  // string. r.more starts like one and stops being one at 256, above the byte maximum of 255.
  const auto tree = parse_json_with_rules(
      R"({"bytes":[1],"p":{"bytes":[0,255],"more":[],"other":[1],"mixed":[1],"q":{"bytes":[2]}},)"
      R"("r":{"more":[1,256]}})",
      byte_rules());
  ASSERT_TRUE(tree);
  const Json& p = (*tree)["p"];
  ASSERT_TRUE(p["bytes"].is_binary());
  const std::vector<std::uint8_t>& read = p["bytes"].get_binary();
  EXPECT_EQ(read, (std::vector<std::uint8_t>{0, 255}));
  ASSERT_TRUE(p["more"].is_binary());
  EXPECT_TRUE(p["more"].get_binary().empty());
  EXPECT_TRUE(p["other"].is_array());
  EXPECT_TRUE(p["q"]["bytes"].is_array());
  EXPECT_TRUE((*tree)["bytes"].is_array());
  // Not bytes after all: the ordinary array, every element kept.
  EXPECT_EQ((*tree)["r"]["more"], Json::parse("[1,256]"));
}

TEST(ByteStringJson, ElementLimitCountsEveryByte) {
  JsonReadRules rules = byte_rules();
  rules.max_array_elements = 3;
  JsonReadRules plain;
  plain.max_array_elements = 3;
  for (const std::string text : {R"({"p":{"bytes":[1,2,3]}})", R"({"p":{"bytes":[1,2,3,4]}})",
                                 R"({"p":{"bytes":[1,2,3,"x"]}})", R"({"p":{"bytes":[1,2,"x"]}})"}) {
    EXPECT_EQ(parse_json_with_rules(text, rules).has_value(),
              parse_json_with_rules(text, plain).has_value())
        << text;
  }
  // The loop asks just for agreement, which two readers that both ignored the limit would also
  // show. This line pins the refusal of four elements under a limit of 3.
  EXPECT_FALSE(parse_json_with_rules(R"({"p":{"bytes":[1,2,3,4]}})", rules).has_value());
}

TEST(ByteStringJson, RefusedTextWipesTheBytesReadSoFar) {
  // The text is {"p":{"bytes":[7,7,...,1]},} with 301 elements. Its fault is the comma after p's
  // object, past the whole array, so the bytes have been read by the time the parse is refused.
  const std::string many = [] {
    std::string out = R"({"p":{"bytes":[)";
    for (int i = 0; i < 300; ++i) out += "7,";
    return out + "1]},}";
  }();
  const std::size_t before = wiped_bytes_for_testing();
  EXPECT_FALSE(parse_json_with_rules(many, byte_rules()).has_value());
  EXPECT_GE(wiped_bytes_for_testing() - before, 300U);
}

TEST(ByteStringJson, CanonicalBytesAreThoseOfTheOrdinaryTree) {
  // The values 0, 10 and 100 cover one, two and three digits. The second text drops the outer
  // signature but keeps the nested one, and the third is an array, with no member to drop.
  const std::vector<std::string> texts = {
      R"({"z":1,"p":{"bytes":[0,7,10,99,100,255],"more":[],"t":"\u00e9\u007f/"},"signature":"s"})",
      R"({"signature":{"nested":[1]},"a":{"signature":"kept","bytes":[1]}})",
      R"([{"bytes":[1,2]},-5,true,null,"x"])",
      R"({"p":{"bytes":[3]}})",
  };
  for (const std::string& text : texts) {
    auto with_bytes = parse_json_with_rules(text, byte_rules());
    const auto plain = parse_strict_json(text);
    ASSERT_TRUE(with_bytes && plain) << text;
    EXPECT_EQ(canonical_signing_bytes_with_byte_strings(*with_bytes).value(),
              canonical_signing_bytes(*plain).value())
        << text;
  }
}

TEST(ByteStringJson, CanonicalWriterRefusesWhatCanonicalEncodingRefuses) {
  Json with_bytes = Json::object();
  with_bytes["b"] = Json::binary({1, 2});
  // Takes its tree by value because expand_byte_strings rewrites it. The writer under test runs
  // first, while the byte string is still there; after the expansion the ordinary encoder must
  // reach the same verdict.
  const auto refused = [](Json value) {
    const bool mine = canonical_signing_bytes_with_byte_strings(value).ok();
    expand_byte_strings(value);
    EXPECT_EQ(mine, canonical_signing_bytes(value).ok()) << value.dump();
    return !mine;
  };
  Json fraction = with_bytes;
  fraction["f"] = 1.5;
  EXPECT_TRUE(refused(fraction));
  Json signature_fraction = with_bytes;
  // The top-level signature is left out of the signing bytes, but its value is still checked: a
  // fraction inside it refuses the whole tree.
  signature_fraction["signature"] = Json::array({1.5});
  EXPECT_TRUE(refused(signature_fraction));
  Json bad_text = with_bytes;
  bad_text["t"] = std::string("\xC3\x28");
  EXPECT_TRUE(refused(bad_text));
  // A byte string is one level, as its array would be.
  Json deep = Json::binary({1});
  // The byte string is level 1 and the loop adds 126 arrays, 127 in all, which still fits. The
  // extra array in the last check makes 128.
  for (int i = 0; i < 126; ++i) deep = Json::array({deep});
  EXPECT_FALSE(refused(deep));
  EXPECT_TRUE(refused(Json::array({deep})));
}

}  // namespace
}  // namespace bw
