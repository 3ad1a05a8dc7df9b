#include "core/protocol/signature_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/util/hex.h"
#include "testing/test_keys.h"
#include "testing/hex_decode.h"

namespace bw {
namespace {

// RFC 8032 section 7.1 TEST 1 signature and its URL-safe text (computed with
// Python's base64 module).
constexpr const char* kSignatureHex =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
    "b46bd25bf5f0595bbe24655141438e7a100b";
constexpr const char* kSignatureText =
    "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc-bRr0lv18FlbviRlUUFDjnoQCw";

Ed25519Signature known_signature() {
  auto bytes = from_hex(kSignatureHex);
  Ed25519Signature signature{};
  std::copy(bytes->begin(), bytes->end(), signature.begin());
  return signature;
}

TEST(SignatureText, EncodesAndDecodesTheKnownSignature) {
  EXPECT_EQ(encode_signature_text(known_signature()), kSignatureText);
  // The hex is RFC 8032 TEST 1's own: the test service key signs the empty
  // message to exactly these bytes.
  EXPECT_EQ(testing::service_key().sign(std::string_view{}), known_signature());
  // Any 64 bytes make 86 characters that read back to them.
  for (std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xff}}) {
    Ed25519Signature same{};
    same.fill(fill);
    const std::string text = encode_signature_text(same);
    EXPECT_EQ(text.size(), 86u);
    EXPECT_EQ(decode_signature_text(text), same);
  }
  auto decoded = decode_signature_text(kSignatureText);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, known_signature());
}

TEST(SignatureText, RefusesEveryNonStrictForm) {
  const std::string good = kSignatureText;
  std::string leftover_bits = good;
  leftover_bits.back() = 'x';  // 'w' is 48; 'x' (49) sets a leftover bit
  std::string standard_alphabet = good;
  standard_alphabet[good.find('-')] = '+';
  std::string slash = good;
  slash[good.find('-')] = '/';
  const std::string cases[] = {
      leftover_bits,
      good + "==",
      good + "=",
      good.substr(0, 85),  // 4n+1 characters: no byte string has this length
      good + "A",          // 87 characters: 65 bytes
      good.substr(0, 84),  // 63 bytes
      standard_alphabet,
      slash,
      " " + good,
      good + "\n",
      good.substr(0, 40) + "=" + good.substr(41),
      "",
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(decode_signature_text(text).has_value()) << '"' << text << '"';
  }
}

TEST(SignatureText, StrictDecodingAloneLeavesTheByteCountToTheCaller) {
  const std::string good = kSignatureText;
  auto longer = decode_signature_bytes(good + "A");
  ASSERT_TRUE(longer.has_value());
  EXPECT_EQ(longer->size(), 65u);
  auto empty = decode_signature_bytes("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  std::string leftover_bits = good;
  leftover_bits.back() = 'x';
  EXPECT_FALSE(decode_signature_bytes(leftover_bits).has_value());
  EXPECT_FALSE(decode_signature_bytes(good + "==").has_value());
  EXPECT_FALSE(decode_signature_bytes(good.substr(0, 85)).has_value());
}

}  // namespace
}  // namespace bw
