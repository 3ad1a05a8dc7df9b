#include "core/price_authority/prepared_authority.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json/canonical_json.h"
#include "core/json/strict_json.h"
#include "core/protocol/pricing_failure.h"
#include "core/tests/pricing/claim_fixture.h"
#include "testing/provider_price_texts.h"

namespace bw {
namespace {

using claim_test::valid_authority;

std::string text_of(const PreparedAuthority& authority) {
  return compact_json(prepared_authority_to_value(authority)).value();
}

std::optional<PreparedAuthority> read_text(const std::string& text) {
  auto tree = parse_strict_json(text);
  if (!tree) return std::nullopt;
  return read_prepared_authority_members(*tree);
}

// The object text of a valid authority with `name` set to the raw JSON `value`.
std::string with_member(const std::string& name, const std::string& value) {
  Json tree = prepared_authority_to_value(valid_authority());
  tree[name] = nullptr;
  std::string text = compact_json(tree).value();
  const std::string key = "\"" + name + "\":null";
  return text.replace(text.find(key), key.size(), "\"" + name + "\":" + value);
}

PreparedAuthority with_references() {
  PreparedAuthority a = valid_authority();
  a.economics_reference = std::string(64, '1');
  a.effective_settings_digest = std::string(64, '2');
  a.commercial_policy_digest = std::string(64, '3');
  a.fx_reference = std::string(64, '4');
  return a;
}

TEST(PreparedAuthorityReader, ReadsBackMemberForMember) {
  for (const PreparedAuthority& authority : {valid_authority(), with_references()}) {
    const std::string text = text_of(authority);
    auto read = read_text(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, authority);
    EXPECT_EQ(text_of(*read), text);
    auto decoded = decode_prepared_authority(" \n" + text + "\t ");
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, authority);
  }
}

TEST(PreparedAuthorityReader, ReadsFormsNotValues) {
  // A null reference reads as absent.
  EXPECT_EQ(*read_text(with_member("fx_reference", "null")), valid_authority());
  EXPECT_EQ(read_text(with_member("generation", "18446744073709551615"))->generation,
            18446744073709551615u);
  EXPECT_EQ(read_text(with_member("rig_id", "\"0\""))->rig_id, "0");
  EXPECT_TRUE(read_text(with_member("protocol", "\"\"")).has_value());
  EXPECT_TRUE(read_text(with_member("economics_reference", std::string("\"") +
                                                               std::string(64, '1') + "\""))
                  .has_value());

  const std::pair<const char*, const char*> refused[] = {
      {"rig_id", "123"},           {"generation", "1.0"},
      {"generation", "1e3"},       {"generation", "-1"},
      {"generation", "\"1\""},     {"generation", "18446744073709551616"},
      {"note", "\"\""},            {"protocol", "null"},
      {"fx_reference", "5"},
  };
  for (const auto& [name, value] : refused) {
    EXPECT_FALSE(read_text(with_member(name, value)).has_value()) << name << " = " << value;
  }
  Json tree = prepared_authority_to_value(valid_authority());
  tree.erase("authority_digest");
  EXPECT_FALSE(read_prepared_authority_members(tree).has_value());
  // A reference given twice, the first time as null.
  std::string twice = with_member("economics_reference", "null");
  twice.insert(twice.size() - 1, ",\"economics_reference\":null");
  EXPECT_FALSE(read_text(twice).has_value());
}

TEST(PreparedAuthorityDecode, ReadsTheArrayForm) {
  const PreparedAuthority a = with_references();
  const Json array = Json::array(
      {a.protocol, a.account_id, a.client_id, a.session_id, a.activation_epoch, a.startup_nonce,
       a.provider, a.provider_userid, a.rig_id, a.generation, a.policy_digest,
       *a.economics_reference, *a.effective_settings_digest, *a.commercial_policy_digest,
       *a.fx_reference, a.currency, a.unit, a.candidate_price, a.execution_id, a.permit_id,
       a.recommendation_id, a.item_digest, a.recommendation_digest, a.permit_digest,
       a.authority_digest, a.authority_until});
  auto decoded = decode_prepared_authority(compact_json(array).value());
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, a);
  Json short_array = array;
  short_array.erase(short_array.size() - 1);
  auto refused = decode_prepared_authority(compact_json(short_array).value());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), 0);
}

TEST(PreparedAuthorityDecode, BoundsAndFormsGiveTheirCodes) {
  std::string text = text_of(valid_authority());
  const std::string at_limit = text + std::string(kMaxPreparedAuthorityBytes - text.size(), ' ');
  EXPECT_TRUE(decode_prepared_authority(at_limit).ok());
  auto over = decode_prepared_authority(at_limit + " ");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), 5);
  for (const std::string& bad : {std::string(""), std::string("\"text\""), std::string("5"),
                                text + "x", text + text}) {
    auto decoded = decode_prepared_authority(bad);
    ASSERT_FALSE(decoded.ok()) << bad;
    EXPECT_EQ(decoded.error(), 0) << bad;
  }
  PreparedAuthority three = valid_authority();
  three.economics_reference = std::string(64, '1');
  three.effective_settings_digest = std::string(64, '2');
  three.commercial_policy_digest = std::string(64, '3');
  auto partial = decode_prepared_authority(text_of(three));
  ASSERT_FALSE(partial.ok());
  EXPECT_EQ(partial.error(), 1);
}

TEST(PreparedAuthorityValidity, AppliesEveryRule) {
  EXPECT_EQ(is_valid_prepared_authority(valid_authority()), kCheckPassed);
  EXPECT_EQ(is_valid_prepared_authority(with_references()), kCheckPassed);
  using Change = std::function<void(PreparedAuthority&)>;
  struct Case {
    const char* label;
    Change change;
    std::uint8_t code;
  };
  const Case cases[] = {
      {"protocol", [](auto& a) { a.protocol = "velmorant.brackenway.provider-price-authority/v2"; }, 1},
      {"provider", [](auto& a) { a.provider = "MiningRigRentals"; }, 1},
      {"epoch 0", [](auto& a) { a.activation_epoch = 0; }, 1},
      {"generation 0", [](auto& a) { a.generation = 0; }, 1},
      {"until 0", [](auto& a) { a.authority_until = 0; }, 1},
      {"account slash ok", [](auto& a) { a.account_id = "acc/1:x@y"; }, 255},
      {"account space", [](auto& a) { a.account_id = "acc 1"; }, 1},
      {"account 129", [](auto& a) { a.account_id = std::string(129, 'a'); }, 1},
      {"client 15", [](auto& a) { a.client_id = std::string(15, 'c'); }, 1},
      {"session dot", [](auto& a) { a.session_id = "session.0123456789"; }, 1},
      {"execution empty", [](auto& a) { a.execution_id.clear(); }, 1},
      {"permit 128", [](auto& a) { a.permit_id = std::string(128, 'p'); }, 255},
      {"recommendation 129", [](auto& a) { a.recommendation_id = std::string(129, 'r'); }, 1},
      {"item digest upper", [](auto& a) { a.item_digest = std::string(64, 'B'); }, 1},
      {"authority digest 63", [](auto& a) { a.authority_digest = std::string(63, 'e'); }, 1},
      {"one reference", [](auto& a) { a.fx_reference = std::string(64, '4'); }, 1},
      {"rig plus", [](auto& a) { a.rig_id = "+123"; }, 1},
      {"rig minus", [](auto& a) { a.rig_id = "-123"; }, 1},
      {"rig leading zero", [](auto& a) { a.rig_id = "0123"; }, 1},
      {"rig empty", [](auto& a) { a.rig_id = ""; }, 1},
      {"rig 0", [](auto& a) { a.rig_id = "0"; }, 1},
      {"rig 2^64", [](auto& a) { a.rig_id = "18446744073709551616"; }, 1},
      {"rig 2^64-1", [](auto& a) { a.rig_id = "18446744073709551615"; }, 255},
      {"rig letter", [](auto& a) { a.rig_id = "12a"; }, 1},
      {"unit TH", [](auto& a) { a.unit = "TH"; }, 1},
      {"unit hash", [](auto& a) { a.unit = "hash"; }, 1},
      {"currency USD", [](auto& a) { a.currency = "USD"; }, 1},
      {"price not decimal", [](auto& a) { a.candidate_price = "1,5"; }, 4},
      {"price 13 digits", [](auto& a) { a.candidate_price = "0.0000000000001"; }, 4},
      {"price trailing zero", [](auto& a) { a.candidate_price = "0.10"; }, 4},
      {"price bad and provider bad",
       [](auto& a) {
         a.candidate_price = "x";
         a.provider = "other";
       },
       1},
  };
  for (const Case& c : cases) {
    PreparedAuthority a = valid_authority();
    c.change(a);
    EXPECT_EQ(is_valid_prepared_authority(a), c.code) << c.label;
  }
}

}  // namespace
}  // namespace bw
