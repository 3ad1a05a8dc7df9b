#include "core/context/value_validators.h"

#include <gtest/gtest.h>

#include "core/json/canonical_json.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

TEST(ValueValidators, DecimalAmount) {
  for (const std::string& ok : std::vector<std::string>{"0", "0.000", "10.5", "1.50", std::string(30, '9'),
                               "1." + std::string(18, '5')}) {
    auto r = parse_decimal_amount(ok);
    ASSERT_TRUE(r) << ok;
    EXPECT_EQ(*r, ok);
  }
  for (const std::string& bad : std::vector<std::string>{"", ".5", "5.", "00", "01", "-1", "+1", "1e3", " 1", "1.2.3",
                                std::string(31, '9'), "1." + std::string(19, '5')}) {
    auto r = parse_decimal_amount(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), ValueRefusal::Amount) << bad;
  }
}

TEST(ValueValidators, CanonicalDecimalAndComparison) {
  struct Case {
    std::string text;
    bool plain;
    bool positive;
  };
  const Case cases[] = {
      {"0", true, false},
      {"0.5", true, true},
      {"12", true, true},
      {"1.50", false, false},
      {"0.0", false, false},
      {"00", false, false},
      {"1.", false, false},
      {".5", false, false},
      {std::string(19, '1'), false, false},
      {std::string(18, '9') + "." + std::string(17, '0') + "1", true, true},
      {"1.2.3", false, false},
      {"-1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_canonical_decimal(c.text, false), c.plain) << c.text;
    EXPECT_EQ(is_canonical_decimal(c.text, true), c.positive) << c.text;
  }
  struct Order {
    const char* a;
    const char* b;
    bool at_most;
  };
  for (const Order o : {Order{"9", "10", true}, Order{"10", "9", false}, Order{"2", "2", true},
                        Order{"1.25", "1.3", true}, Order{"1.3", "1.25", false},
                        Order{"0.000000000000000001", "0", false}, Order{"0", "0.5", true},
                        Order{"3", "3.5", true}, Order{"3.5", "3", false}}) {
    EXPECT_EQ(decimal_at_most(o.a, o.b), o.at_most) << o.a << " <= " << o.b;
  }
}

TEST(ValueValidators, CodesUnitsAndIdentifiers) {
  for (const char* ok : {"BTC", "LTC", "ETH", "BCH", "DOGE"}) EXPECT_TRUE(parse_currency(ok)) << ok;
  for (const char* bad : {"btc", "USD", "", "BTC "}) {
    ASSERT_FALSE(parse_currency(bad)) << bad;
    EXPECT_EQ(parse_currency(bad).error(), ValueRefusal::Invalid);
  }
  for (const char* ok : {"hash", "kh", "mh", "gh", "th", "ph", "eh"}) {
    EXPECT_TRUE(parse_hash_unit(ok)) << ok;
  }
  for (const char* bad : {"MH", "Mh", "h", "khash", "H", ""}) {
    ASSERT_FALSE(parse_hash_unit(bad)) << bad;
    EXPECT_EQ(parse_hash_unit(bad).error(), ValueRefusal::Invalid);
  }
  for (const char* ok : {"H", "KH", "MH", "GH", "TH", "PH", "EH"}) EXPECT_TRUE(is_upper_hash_unit(ok));
  for (const char* bad : {"mh", "HASH", "h", "Mh", ""}) EXPECT_FALSE(is_upper_hash_unit(bad)) << bad;

  EXPECT_TRUE(is_positive_decimal_u64("18446744073709551615"));
  EXPECT_TRUE(is_positive_decimal_u64("1"));
  for (const char* bad : {"0", "007", "+5", "18446744073709551616", "99999999999999999999", "",
                          "123456789012345678901"}) {
    EXPECT_FALSE(is_positive_decimal_u64(bad)) << bad;
  }
  EXPECT_TRUE(is_lower_hex_text("", 0));
  EXPECT_FALSE(is_lower_hex_text("", 32));
  EXPECT_TRUE(is_lower_hex_text(std::string(32, 'f'), 32));
  EXPECT_FALSE(is_lower_hex_text(std::string(32, 'F'), 32));
  EXPECT_FALSE(is_lower_hex_text(std::string(31, 'f'), 32));

  for (const char* ok : {"us-tx", "us-nw", "us-east", "us-west", "us-south", "us-central"}) {
    EXPECT_TRUE(is_known_region_code(ok)) << ok;
  }
  for (const char* bad : {"US-TX", "us-tx ", "eu-west", ""}) EXPECT_FALSE(is_known_region_code(bad));

  const std::string_view ascending[] = {"BCH", "BTC", "BTCX", "DOGE"};
  EXPECT_TRUE(is_strictly_ascending(ascending));
  const std::string_view repeated[] = {"BTC", "BTC"};
  EXPECT_FALSE(is_strictly_ascending(repeated));
  const std::string_view longer_first[] = {"BTCX", "BTC"};
  EXPECT_FALSE(is_strictly_ascending(longer_first));
  EXPECT_TRUE(is_strictly_ascending(std::span<const std::string_view>()));
}

TEST(ValueValidators, DigestAndBase64url) {
  // python3: hashlib.sha256(b"abc").hexdigest()
  EXPECT_EQ(digest_hex_sha256("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(encode_base64url_owned({}), "");
  EXPECT_EQ(encode_base64url_owned({0xfb}), "-w");
  EXPECT_EQ(encode_base64url_owned({0xfb, 0xff}), "-_8");
  EXPECT_EQ(encode_base64url_owned(std::vector<std::uint8_t>(24, 0)).size(), 32U);
}

TEST(ValueValidators, SignatureMember) {
  Json object = {{"a", 1}, {"b", "text"}};
  object["signature"] =
      testing::service_signature_text(canonical_signing_bytes(object).value());
  const auto& key = testing::service_key().public_key();
  EXPECT_TRUE(verify_signature_member(object, key));

  auto kind = [&](const Json& v) {
    auto r = verify_signature_member(v, key);
    return r ? -1 : static_cast<int>(r.error());
  };
  Json changed = object;
  changed["a"] = 2;
  EXPECT_EQ(kind(changed), 2);
  Json padded = object;
  padded["signature"] = object["signature"].get<std::string>() + "==";
  EXPECT_EQ(kind(padded), 2);
  Json short_one = object;
  short_one["signature"] = std::string(84, 'A');  // 63 bytes
  EXPECT_EQ(kind(short_one), 2);
  Json long_one = object;
  long_one["signature"] = std::string(87, 'A') + "A";  // 66 bytes
  EXPECT_EQ(kind(long_one), 2);
  Json missing = object;
  missing.erase("signature");
  EXPECT_EQ(kind(missing), 2);
  Json number = object;
  number["signature"] = 5;
  EXPECT_EQ(kind(number), 2);
  Json with_float = object;
  with_float["a"] = 1.5;
  EXPECT_EQ(kind(with_float), 0);
  EXPECT_EQ(kind(object), -1);
}

}  // namespace
}  // namespace bw
