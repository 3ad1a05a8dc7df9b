#include "core/pricing/binding_json.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/strict_json.h"
#include "core/tests/pricing/pending_fixture.h"

namespace bw {
namespace {

using pending_test::valid_binding;

std::optional<Binding> read_text(const std::string& text) {
  auto tree = parse_strict_json(text);
  if (!tree) return std::nullopt;
  return read_pricing_binding(*tree);
}

std::string binding_text() { return write_pricing_binding_json(valid_binding()).value(); }

// The written text with the value of `name` replaced by `value` (raw JSON).
std::string with_member(const std::string& name, const std::string& value) {
  Json tree = pricing_binding_to_value(valid_binding());
  std::string text = compact_json(tree).value();
  const std::string key = "\"" + name + "\":";
  const std::size_t start = text.find(key) + key.size();
  std::size_t end = start;
  if (text[start] == '"') {
    end = text.find('"', start + 1) + 1;
  } else {
    while (text[end] != ',' && text[end] != '}') ++end;
  }
  return text.replace(start, end - start, value);
}

TEST(BindingJson, WritesDeclarationOrderAndReadsBack) {
  Binding binding = valid_binding();
  binding.generation = 18446744073709551615u;
  binding.premium_id = "pr\"em\\ium\x01";
  const std::string text = write_pricing_binding_json(binding).value();
  EXPECT_EQ(text.rfind("{\"account_id\":\"account-1\",\"client_id\":\"client-1\","
                       "\"session_id\":\"0123456789abcdef0123456789abcdef\","
                       "\"activation_epoch\":7,\"startup_nonce\":\"nonce-1\",",
                       0),
            0u);
  EXPECT_NE(text.find("\"generation\":18446744073709551615,\"proof_id\""), std::string::npos);
  EXPECT_NE(text.find("\"premium_id\":\"pr\\\"em\\\\ium\\u0001\""), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 18), ",\"currency\":\"BTC\"}");

  auto read = read_text(text);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(*read == binding);
  EXPECT_EQ(write_pricing_binding_json(*read).value(), text);
  auto from_value = read_pricing_binding(pricing_binding_to_value(binding));
  ASSERT_TRUE(from_value.has_value());
  EXPECT_TRUE(*from_value == binding);
}

TEST(BindingJson, ReadsTheFormsOfItsMembersOnly) {
  // Member order is free; any order reads the same binding.
  auto tree = parse_strict_json(compact_json(pricing_binding_to_value(valid_binding())).value());
  ASSERT_TRUE(tree.has_value());
  EXPECT_TRUE(read_text(binding_text()).has_value());
  EXPECT_TRUE(read_pricing_binding(*tree).has_value());

  // Values are not judged here: generation 0 and an empty premium_id read.
  EXPECT_EQ(read_text(with_member("generation", "0"))->generation, 0u);
  EXPECT_EQ(read_text(with_member("premium_id", "\"\""))->premium_id, "");
  EXPECT_EQ(read_text(with_member("generation", "18446744073709551615"))->generation,
            18446744073709551615u);

  const std::pair<const char*, const char*> refused[] = {
      {"generation", "\"7\""},  {"generation", "7.0"},  {"generation", "7e0"},
      {"generation", "-7"},     {"generation", "18446744073709551616"},
      {"premium_id", "null"},   {"rig_id", "123"},     {"currency", "[]"},
      {"activation_epoch", "true"},
  };
  for (const auto& [name, value] : refused) {
    EXPECT_FALSE(read_text(with_member(name, value)).has_value()) << name << " = " << value;
  }
  std::string extra = binding_text();
  extra.insert(extra.size() - 1, ",\"note\":\"\"");
  EXPECT_FALSE(read_text(extra).has_value());
  std::string repeated = binding_text();
  repeated.insert(repeated.size() - 1, ",\"rig_id\":\"123\"");
  EXPECT_FALSE(read_text(repeated).has_value());
  Json missing = pricing_binding_to_value(valid_binding());
  missing.erase("premium_id");
  EXPECT_FALSE(read_pricing_binding(missing).has_value());
  EXPECT_FALSE(read_pricing_binding(Json("binding")).has_value());
}

TEST(BindingJson, ReadsTheArrayForm) {
  const Binding b = valid_binding();
  Json array = Json::array({b.account_id, b.client_id, b.session_id, b.activation_epoch,
                            b.startup_nonce, b.grant_id, b.provider, b.provider_userid, b.rig_id,
                            b.generation, b.proof_id, b.premium_id, b.context_id,
                            b.observation_digest, b.policy_digest, b.currency});
  auto read = read_pricing_binding(array);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(*read == b);
  array.erase(array.size() - 1);
  EXPECT_FALSE(read_pricing_binding(array).has_value());
}

}  // namespace
}  // namespace bw
