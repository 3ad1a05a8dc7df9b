/*
 * Holds the text format checks and parsers to their exact limits, mostly with one text at a limit
 * and one just past it. Checks that return a bool are tested directly; parsers are tested for the
 * value they give back and, in most tests, for the kind of failure they report. Several similar
 * formats differ on purpose in alphabet, length or treatment of trailing zeros, so a row that
 * passes in one test may be refused in another. The tests keep no state between them and may run
 * in any order.
 */
#include "core/protocol/value_formats.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bw {
namespace {

// 64 lowercase hex characters, the form of a SHA-256 digest; the refused variants below change its
// length or the case of one letter.
const std::string kDigest(64, 'a');

TEST(ValueFormats, OpaqueIdLengthAndAlphabet) {
  EXPECT_TRUE(is_opaque_id("abcdefghijklmnop"));
  EXPECT_TRUE(is_opaque_id("AZaz09-_AZaz09-_"));
  EXPECT_TRUE(is_opaque_id(std::string(128, 'x')));
  EXPECT_FALSE(is_opaque_id(std::string(15, 'x')));
  EXPECT_FALSE(is_opaque_id(std::string(129, 'x')));
  EXPECT_FALSE(is_opaque_id(""));
  // The elements are std::string because a NUL given as a C string would be empty. Each bad piece
  // is put first, in the middle and last among 20 good characters, so the total of 21 or 22 bytes
  // stays within 16 to 128 and only the alphabet can cause the refusal.
  for (const std::string& bad : std::initializer_list<std::string>{
           ".", " ", "/", ":", "@", "\xc3\xa9", std::string(1, '\0')}) {
    EXPECT_FALSE(is_opaque_id(bad + std::string(20, 'x'))) << bad;
    EXPECT_FALSE(is_opaque_id(std::string(10, 'x') + bad + std::string(10, 'x'))) << bad;
    EXPECT_FALSE(is_opaque_id(std::string(20, 'x') + bad)) << bad;
  }
}

TEST(ValueFormats, WideIdLengthAndAlphabet) {
  EXPECT_TRUE(is_wide_identifier("a"));
  EXPECT_TRUE(is_wide_identifier("acct-1.two/three:four@five_6"));
  EXPECT_TRUE(is_wide_identifier(std::string(128, '@')));
  EXPECT_FALSE(is_wide_identifier(""));
  EXPECT_FALSE(is_wide_identifier(std::string(129, 'a')));
  // The full stop, solidus, colon and at sign that an opaque id refuses are allowed here, so this
  // list has other characters. The texts are 4 or 5 bytes long, well inside the limit of 128,
  // which leaves the alphabet as the sole reason to refuse.
  for (const std::string& bad : std::initializer_list<std::string>{
           " ", "+", "=", "\\", "#", "\xc3\xa9", std::string(1, '\0')}) {
    EXPECT_FALSE(is_wide_identifier("id" + bad + "x")) << bad;
  }
}

TEST(ValueFormats, SupportedCurrencies) {
  for (const char* code : {"BTC", "LTC", "ETH", "BCH", "DOGE"})
    EXPECT_TRUE(is_supported_currency(code));
  // "DOG" and "DOGEE" rule out matching by prefix in either direction, and the blanks show that
  // nothing is trimmed.
  for (const char* code : {"btc", "Btc", "XMR", "DOG", "DOGEE", " BTC", "BTC ", ""}) {
    EXPECT_FALSE(is_supported_currency(code)) << code;
  }
}

TEST(ValueFormats, AuthorityDigestsAllOrNone) {
  const std::optional<std::string> none;
  const std::optional<std::string> d = kDigest;
  EXPECT_TRUE(are_authority_digests_valid(none, none, none, none));
  EXPECT_TRUE(are_authority_digests_valid(d, d, d, d));
  // Three digests without the fourth, and one digest alone, are both refused: a partial set is
  // never valid, even when the digests present are well formed.
  EXPECT_FALSE(are_authority_digests_valid(d, d, d, none));
  EXPECT_FALSE(are_authority_digests_valid(none, d, none, none));
  // The last entry is a digest that is present but empty. It must be refused, unlike an absent
  // one, which is fine when all four are absent.
  const std::optional<std::string> bad[] = {std::string(63, 'a'), std::string(65, 'a'),
                                            "A" + std::string(63, 'a'), std::string()};
  for (const auto& b : bad) {
    EXPECT_FALSE(are_authority_digests_valid(d, d, b, d)) << *b;
    EXPECT_FALSE(are_authority_digests_valid(b, d, d, d)) << *b;
  }
}

TEST(ValueFormats, NumericId) {
  // The longest accepted id has 18 digits. The 19-digit 1000000000000000000 is refused below
  // although it would fit in 64 bits, so the limit is on digits and not on the integer type.
  for (const char* text : {"1", "42", "999999999999999999"}) {
    auto id = parse_numeric_id(text);
    ASSERT_TRUE(id) << text;
    EXPECT_EQ(*id, text);
  }
  for (const char* text : {"0", "01", "", "1000000000000000000", "+1", "-1", "1 ", "1a", "1.0"}) {
    auto id = parse_numeric_id(text);
    ASSERT_FALSE(id) << text;
    EXPECT_EQ(id.error(), PricingFailure::Mismatch) << text;
  }
}

TEST(ValueFormats, Fixed18Amounts) {
  const struct {
    const char* text;
    const char* units;
  } accepted[] = {
      {"0", "0"},
      {"0.5", "500000000000000000"},
      {"1.000000000000000001", "1000000000000000001"},
      {"12.34", "12340000000000000000"},
      {"0.000000000000000001", "1"},
      {"999999999999999999.999999999999999999", "999999999999999999999999999999999999"},
  };
  for (const auto& c : accepted) {
    auto amount = parse_fixed18_decimal(c.text);
    ASSERT_TRUE(amount) << c.text;
    EXPECT_EQ(u128_to_string(*amount), c.units) << c.text;
  }
}

TEST(ValueFormats, Fixed18RefusesNonCanonicalText) {
  // An amount has one accepted text, so trailing zeros in the fraction, leading zeros and a bare
  // point are refused along with signs and blanks. The last row needs its explicit length of 2 to
  // keep the NUL, which must not be taken for the end of a valid "1".
  const std::string refused[] = {
      "0.0",
      "1.50",
      "00",
      "01",
      "1.",
      ".5",
      ".",
      "-1",
      "+1",
      "1e3",
      "1.2.3",
      "",
      " 1",
      "1 ",
      "1,000",
      "0x1",
      "1.5\n",
      std::string(19, '9'),               // 19 integer digits
      "1." + std::string(18, '0') + "1",  // 19 fraction digits
      std::string("1\0", 2),
  };
  for (const auto& text : refused) {
    auto amount = parse_fixed18_decimal(text);
    ASSERT_FALSE(amount) << text;
    EXPECT_EQ(amount.error(), PricingFailure::Decimal) << text;
  }
}

TEST(ValueFormats, DecimalScaledE12ReturnsTheInput) {
  // At most 18 integer digits and 12 fraction digits. A thirteenth fraction digit is refused below
  // rather than rounded, even when the first twelve are all zero.
  for (const char* text : {"0", "7", "0.123456789012", "999999999999999999.999999999999", "10.5",
                           "100", "0.000000000001", "1.000000000001"}) {
    auto canonical = parse_decimal_scaled_e12(text);
    ASSERT_TRUE(canonical) << text;
    EXPECT_EQ(*canonical, text);
  }
  // Every accepted text comes back byte for byte, whatever its digits.
  for (const char* integer : {"0", "1", "10", "999999999999999999"}) {
    for (std::size_t length = 1; length <= 12; ++length) {
      // For length 3 the fractions are "001", "999" and "101". None ends in zero, since such a
      // text is not canonical and would be refused. Zeros after the point are the risk here: a
      // parser that drops them when it rebuilds the text would turn 1.001 into 1.1.
      const std::string ends_in_one = std::string(length - 1, '0') + "1";
      const std::string nines(length, '9');
      // Length 1 needs its own branch: length - 2 would wrap around as an unsigned number and ask
      // for a huge string.
      const std::string ones_at_ends = length == 1 ? "1" : "1" + std::string(length - 2, '0') + "1";
      for (const std::string* fraction : {&ends_in_one, &nines, &ones_at_ends}) {
        const std::string text = std::string(integer) + "." + *fraction;
        auto canonical = parse_decimal_scaled_e12(text);
        ASSERT_TRUE(canonical) << text;
        EXPECT_EQ(*canonical, text);
      }
    }
  }
  for (const char* text : {"0.1234567890123", "0.0000000000001", "1.50", "-1", "", "1."}) {
    auto canonical = parse_decimal_scaled_e12(text);
    ASSERT_FALSE(canonical) << text;
    EXPECT_EQ(canonical.error(), PricingFailure::Decimal) << text;
  }
}

TEST(ValueFormats, ElapsedSinceIsNeverNegative) {
  using namespace std::chrono;
  const auto start = steady_clock::now();
  // The steady clock does not run backwards, so the time read inside the call is at or after
  // start.
  EXPECT_GE(elapsed_since(start), steady_clock::duration::zero());
  // A start in the future gives zero rather than a negative duration. The hour is far longer than
  // the test takes, so the clock cannot catch up with it.
  EXPECT_EQ(elapsed_since(start + hours(1)), steady_clock::duration::zero());
  // The second argument replaces the clock reading, which makes exact results possible.
  EXPECT_EQ(elapsed_since(start, start + seconds(3)), seconds(3));
  EXPECT_EQ(elapsed_since(start + seconds(3), start), steady_clock::duration::zero());
  EXPECT_EQ(elapsed_since(start, start), steady_clock::duration::zero());
}

TEST(ValueFormats, StrictlyIncreasing) {
  // The largest value guards against comparing by signed difference: kMax - 0 would read as -1 and
  // 0 - kMax as 1, turning both rows that use it the wrong way round.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(is_strictly_increasing({}));
  EXPECT_TRUE(is_strictly_increasing({7}));
  EXPECT_TRUE(is_strictly_increasing({0, 1, 2}));
  EXPECT_TRUE(is_strictly_increasing({0, 2}));
  EXPECT_TRUE(is_strictly_increasing({0, kMax}));
  EXPECT_FALSE(is_strictly_increasing({1, 1}));
  EXPECT_FALSE(is_strictly_increasing({2, 1}));
  EXPECT_FALSE(is_strictly_increasing({0, 2, 1}));
  EXPECT_FALSE(is_strictly_increasing({kMax, 0}));
}

TEST(ValueFormats, ContextLabelAlphabetAndLength) {
  EXPECT_TRUE(is_safe_context_label("a"));
  EXPECT_TRUE(is_safe_context_label("sha256"));
  EXPECT_TRUE(is_safe_context_label("eu-west:pool.v2_A"));
  EXPECT_TRUE(is_safe_context_label(std::string(80, 'x')));
  EXPECT_FALSE(is_safe_context_label(""));
  EXPECT_FALSE(is_safe_context_label(std::string(81, 'x')));
  // The texts stay far below the limit of 80, so a refusal comes from the bad character, wherever
  // it stands.
  for (const std::string& bad : std::initializer_list<std::string>{" ", "/", "=", "@", "\xc3\xa9",
                                                                   "\t", std::string(1, '\0')}) {
    EXPECT_FALSE(is_safe_context_label(bad + "abc")) << bad;
    EXPECT_FALSE(is_safe_context_label("ab" + bad + "c")) << bad;
    EXPECT_FALSE(is_safe_context_label("abc" + bad)) << bad;
  }
}

TEST(ValueFormats, ContextLabelScreensSensitiveText) {
  // Words are matched without regard to case and inside longer labels. Addresses and UUIDs are
  // found next to colons and underscores, and octets may have leading zeros, as in
  // 001.002.003.004.
  const char* refused[] = {
      "Api_Key",
      "PASSWORD1",
      "renter_name",
      "RENTER_ID",
      "x-passwd",
      "my_api_secret",
      "api-key",
      "Authorization",
      "10.0.0.1",
      "pool:10.0.0.1",
      "_192.168.1.7_",
      "001.002.003.004",
      "a:255.255.255.255:b",
      "123e4567-e89b-12d3-a456-426614174000",
      "123E4567-E89B-12D3-A456-426614174000",
      "id:__123e4567-e89b-12d3-a456-426614174000_",
  };
  for (const char* text : refused) EXPECT_FALSE(is_safe_context_label(text)) << text;
  // Near misses that must pass: a word split by an underscore, an octet above 255, three or five
  // groups instead of four, and a UUID whose last group has 11 digits instead of 12.
  const char* accepted[] = {
      "pass_word", "10.0.0.256", "1.2.3", "1.2.3.4.5", "123e4567-e89b-12d3-a456-42661417400",
      "scrypt",    "ethash:eu",
  };
  for (const char* text : accepted) EXPECT_TRUE(is_safe_context_label(text)) << text;
}

TEST(ValueFormats, DecimalAmount) {
  // Trailing zeros are kept here, so "1.50" and "0.000" pass and come back unchanged, while the
  // fixed-18 and canonical checks refuse such texts. The limits are 30 integer digits and 18
  // fraction digits.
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

TEST(ValueFormats, CanonicalDecimalAndComparison) {
  // The field plain is the result expected with the second argument false, positive the result
  // with it true. Only "0" tells them apart: it is canonical but not positive.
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
  // The order is numeric, not textual. "9" is below "10" although it sorts after it, and 1.25 is
  // below 1.3 although 25 is greater than 3, so fractions cannot be compared as plain integers.
  for (const Order o : {Order{"9", "10", true}, Order{"10", "9", false}, Order{"2", "2", true},
                        Order{"1.25", "1.3", true}, Order{"1.3", "1.25", false},
                        Order{"0.000000000000000001", "0", false}, Order{"0", "0.5", true},
                        Order{"3", "3.5", true}, Order{"3.5", "3", false}}) {
    EXPECT_EQ(decimal_at_most(o.a, o.b), o.at_most) << o.a << " <= " << o.b;
  }
}

TEST(ValueFormats, CodesUnitsAndIdentifiers) {
  for (const char* ok : {"BTC", "LTC", "ETH", "BCH", "DOGE"}) EXPECT_TRUE(parse_currency(ok)) << ok;
  for (const char* bad : {"btc", "USD", "", "BTC "}) {
    ASSERT_FALSE(parse_currency(bad)) << bad;
    EXPECT_EQ(parse_currency(bad).error(), ValueRefusal::Invalid);
  }
  for (const char* ok : {"hash", "kh", "mh", "gh", "th", "ph", "eh"}) {
    EXPECT_TRUE(parse_hash_unit(ok)) << ok;
  }
  // The bare unit is spelled "hash" for this parser, and "H" is refused; is_upper_hash_unit below
  // takes "H" and refuses "HASH". The two spellings are not interchangeable.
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
  // The one rig-id reader: a rig has exactly one text.
  EXPECT_EQ(parse_rig_id("7"), 7U);
  EXPECT_EQ(parse_rig_id("18446744073709551615"), 18446744073709551615ULL);
  // The last text has the value 7 but 21 characters. It is refused like "07", since two texts for
  // one rig would break equality by text.
  for (const char* bad : {"+7", "-7", "07", "0", "", "+", " 7", "7 ", "7a", "18446744073709551616",
                          "000000000000000000007"}) {
    EXPECT_FALSE(parse_rig_id(bad)) << bad;
  }
  // The second argument is the exact length required, so empty text passes for 0 and fails for 32.
  EXPECT_TRUE(is_lower_hex_text("", 0));
  EXPECT_FALSE(is_lower_hex_text("", 32));
  EXPECT_TRUE(is_lower_hex_text(std::string(32, 'f'), 32));
  EXPECT_FALSE(is_lower_hex_text(std::string(32, 'F'), 32));
  EXPECT_FALSE(is_lower_hex_text(std::string(31, 'f'), 32));

  for (const char* ok : {"us-tx", "us-nw", "us-east", "us-west", "us-south", "us-central"}) {
    EXPECT_TRUE(is_known_region_code(ok)) << ok;
  }
  for (const char* bad : {"US-TX", "us-tx ", "eu-west", ""}) EXPECT_FALSE(is_known_region_code(bad));

  // "BTC" comes before "BTCX" because a prefix sorts first. Equal neighbours are refused, so a
  // list that passes has no duplicates; an empty list passes.
  const std::string_view ascending[] = {"BCH", "BTC", "BTCX", "DOGE"};
  EXPECT_TRUE(is_strictly_ascending(ascending));
  const std::string_view repeated[] = {"BTC", "BTC"};
  EXPECT_FALSE(is_strictly_ascending(repeated));
  const std::string_view longer_first[] = {"BTCX", "BTC"};
  EXPECT_FALSE(is_strictly_ascending(longer_first));
  EXPECT_TRUE(is_strictly_ascending(std::span<const std::string_view>()));
}

TEST(ValueFormats, DigestAndBase64url) {
  // python3: hashlib.sha256(b"abc").hexdigest()
  EXPECT_EQ(digest_hex_sha256("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(encode_base64url_owned({}), "");
  // 0xfb is 11111011: the first six bits are 62, written "-", and the remaining 11 filled with
  // zeros is 48, written "w". No "=" padding follows.
  EXPECT_EQ(encode_base64url_owned({0xfb}), "-w");
  EXPECT_EQ(encode_base64url_owned({0xfb, 0xff}), "-_8");
  EXPECT_EQ(encode_base64url_owned(std::vector<std::uint8_t>(24, 0)).size(), 32U);
}

}  // namespace
}  // namespace bw
