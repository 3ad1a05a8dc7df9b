/*
 * Checks how a public key becomes an identity binding (an id and a base64 text) and how a verifier
 * is loaded back from one. The loader accepts a binding only in the exact spelling that derivation
 * gives, and only if the key decodes as an Edwards curve point. The standalone check and the
 * loader are held to the same error kind for bad bindings.
 */
#include "profile/signed_records/installation_verifier.h"

#include <gtest/gtest.h>

#include <string>

#include "core/util/base64.h"
#include "core/util/hex.h"
#include "core/util/sha.h"
#include "profile/signed_records/edwards_point.h"
#include "testing/test_keys.h"
#include "testing/hex_decode.h"

namespace bw {
namespace {

// The hex must stand for at most 32 bytes, since the copy has no bound of its own; a shorter text
// would leave zeros at the end.
Ed25519PublicKey key_from_hex(const std::string& hex) {
  auto bytes = from_hex(hex);
  Ed25519PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Ed25519PublicKey filled(std::uint8_t byte) {
  Ed25519PublicKey key{};
  key.fill(byte);
  return key;
}

TEST(IdentityBinding, DerivedTextsHaveTheirFixedForms) {
  for (const auto& key : {filled(0x00), filled(0xff), filled(0x5a),
                          key_from_hex(testing::kInstallationPublicHex)}) {
    const IdentityBinding binding = derive_identity_binding(key);
    std::string tagged = "velmorant:cobalt_windmills:installation:v1:";
    // The id hashes this 43-byte tag followed by the 32 raw key bytes, 75 bytes in all, so neither
    // the hex nor the base64 form of the key enters it.
    ASSERT_EQ(tagged.size(), 43U);
    tagged.append(reinterpret_cast<const char*>(key.data()), key.size());
    EXPECT_EQ(binding.installation_id, sha256_hex(tagged));
    EXPECT_TRUE(is_lower_hex(binding.installation_id, 64));
    // Thirty of the 32 bytes give 40 characters, and the last two give three characters and one
    // '=', which makes 44 with the last data character at index 42.
    ASSERT_EQ(binding.public_key_b64.size(), 44U);
    EXPECT_EQ(binding.public_key_b64.back(), '=');
    EXPECT_NE(binding.public_key_b64[42], '=');
    EXPECT_EQ(base64_decode(binding.public_key_b64),
              std::vector<std::uint8_t>(key.begin(), key.end()));
  }
}

TEST(InstallationVerifier, LoadsOnlyTheBindingDerivedFromItsKey) {
  const Ed25519PublicKey key = key_from_hex(testing::kInstallationPublicHex);
  const IdentityBinding good = derive_identity_binding(key);
  auto verifier = load_installation_verifier(good);
  ASSERT_TRUE(verifier.ok());
  EXPECT_EQ(verifier->public_key(), key);
  EXPECT_TRUE(check_installation_verifier(good).ok());

  std::string upper = good.installation_id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The last character with a trailing bit set: the same 32 bytes under a
  // lax decoder, but not their one spelling.
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string other_bits = good.public_key_b64;
  // Index 42 carries 16 - 12 = 4 data bits and two spare zero bits. Flipping the lowest bit of its
  // alphabet index touches a spare one, as 'A' (0) becomes 'B' (1).
  other_bits[42] = alphabet[alphabet.find(other_bits[42]) ^ 1U];
  // Both neighbours of 32 also encode to 44 characters, 31 bytes ending in "==" and 33 bytes with
  // no padding, so text length alone cannot refuse them.
  const auto key31 = std::vector<std::uint8_t>(31, 7);
  const auto key33 = std::vector<std::uint8_t>(33, 7);
  struct Case {
    const char* what;
    IdentityBinding binding;
  };
  // The url-safe case differs from the good text only where that text holds '+' or '/', so a
  // replacement test key must have one of them in its base64 form.
  const Case cases[] = {
      {"no padding", {good.installation_id, good.public_key_b64.substr(0, 43)}},
      {"line break", {good.installation_id, good.public_key_b64.substr(0, 20) + "\n" +
                                                good.public_key_b64.substr(20)}},
      {"31 bytes", {good.installation_id, base64_encode(key31)}},
      {"33 bytes", {good.installation_id, base64_encode(key33)}},
      {"uppercase id", {upper, good.public_key_b64}},
      {"another installation's id",
       {derive_identity_binding(filled(1)).installation_id, good.public_key_b64}},
      {"other trailing bits", {good.installation_id, other_bits}},
      {"url-safe alphabet", {good.installation_id, base64url_encode(key) + "="}},
      {"empty", {"", ""}},
  };
  for (const auto& c : cases) {
    auto loaded = load_installation_verifier(c.binding);
    ASSERT_FALSE(loaded.ok()) << c.what;
    EXPECT_EQ(loaded.error().kind, ProfileErrorKind::Binding) << c.what;
    EXPECT_EQ(check_installation_verifier(c.binding).error().kind, ProfileErrorKind::Binding)
        << c.what;
  }
}

TEST(InstallationVerifier, RefusesKeysThatAreNoCurvePoint) {
  // y = 2 has no x on the curve; y = p is not below p; y = 1 with the sign
  // bit set is the negative zero x. y = 1 itself (the neutral point) and y = 3
  // decode.
  Ed25519PublicKey y2{};
  // The encoding is little-endian: byte 0 is the lowest byte of y, and the top bit of byte 31 is
  // the sign of x. So p = 2^255 - 19 is 0xed, thirty times 0xff, then 0x7f.
  y2[0] = 2;
  Ed25519PublicKey y_p = filled(0xff);
  y_p[0] = 0xed;
  y_p[31] = 0x7f;
  Ed25519PublicKey negative_zero{};
  negative_zero[0] = 1;
  negative_zero[31] = 0x80;
  Ed25519PublicKey neutral{};
  neutral[0] = 1;
  Ed25519PublicKey y3{};
  y3[0] = 3;
  struct Case {
    Ed25519PublicKey key;
    bool decodes;
  };
  const Case cases[] = {
      {y2, false},     {y_p, false},   {negative_zero, false},
      {neutral, true}, {y3, true},     {key_from_hex(testing::kInstallationPublicHex), true},
      {key_from_hex(testing::kServicePublicHex), true},
  };
  // Asked again, the loader answers from the keys it met: each answer stays
  // that of its own 32 bytes.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      EXPECT_EQ(decodes_as_edwards_point(c.key), c.decodes) << to_lower_hex(c.key);
      // The binding is freshly derived from the same key, so id and text agree even for the bad
      // keys; a refusal here comes from the point check alone.
      EXPECT_EQ(load_installation_verifier(derive_identity_binding(c.key)).ok(), c.decodes)
          << to_lower_hex(c.key) << " round " << round;
    }
  }
}

}  // namespace
}  // namespace bw
