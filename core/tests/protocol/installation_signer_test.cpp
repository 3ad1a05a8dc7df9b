/*
 * Checks that key pairs made from seeds sign exactly as RFC 8032 prescribes, and that such a key
 * can be bound to a session identifier and an activation epoch only when both are valid. A refused
 * binding must leave the key it was given usable.
 */
#include "core/protocol/installation_signer.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include "core/util/hex.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

TEST(InstallationSigner, SignsByRfc8032) {
  // RFC 8032 section 7.1, TEST 1 (empty message) and TEST 2 (one byte 0x72).
  EXPECT_EQ(to_lower_hex(testing::service_key().public_key()), testing::kServicePublicHex);
  EXPECT_EQ(to_lower_hex(testing::service_key().sign("")),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e"
            "39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_EQ(to_lower_hex(testing::installation_key().sign("\x72")),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f"
            "3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  // A seed must be 32 bytes; one byte short is reported as a failed result.
  EXPECT_FALSE(Ed25519KeyPair::from_seed(std::vector<std::uint8_t>(31, 1)).ok());
}

TEST(InstallationSigner, BindsOnlyAValidIdentifierAndEpoch) {
  const auto& key = testing::installation_key();
  struct Case {
    const char* id;
    std::uint64_t epoch;
    bool ok;
  };
  // Each refused row departs from the valid first row in one respect only, so a wrong outcome
  // points to a single rule. The fifth ends in g, which is not a hexadecimal digit.
  const Case cases[] = {
      {"0123456789abcdef0123456789abcdef", 1, true},
      {"0123456789ABCDEF0123456789abcdef", 1, false},  // upper case
      {"0123456789abcdef0123456789abcde", 1, false},   // 31 characters
      {"0123456789abcdef0123456789abcdef0", 1, false},  // 33 characters
      {"0123456789abcdef0123456789abcdeg", 1, false},
      {"0123456789abcdef0123456789abcdef", 0, false},
  };
  for (const auto& c : cases) {
    auto bound = bind_installation_signer(key, c.id, c.epoch);
    EXPECT_EQ(bound.ok(), c.ok) << c.id << " " << c.epoch;
    if (bound.ok()) {
      EXPECT_EQ(bound->session_id(), c.id);
      EXPECT_EQ(bound->activation_epoch(), c.epoch);
      EXPECT_EQ(bound->public_key(), key.public_key());
    }
  }
}

TEST(InstallationSigner, FailedRebindLeavesTheCallersKeyWorking) {
  const InstallationSigner& live = testing::installation_signer();
  const auto before = live.sign("message");
  ASSERT_FALSE(bind_installation_signer(live.key(), "not-an-identifier", 5).ok());
  // The identifier is valid here, so epoch 0 alone causes the refusal.
  ASSERT_FALSE(bind_installation_signer(live.key(), testing::kTestSessionId, 0).ok());
  // The live signer still holds its key and still signs verifiably.
  EXPECT_EQ(live.sign("message"), before);
  // Comparing with the earlier signature works because signing is deterministic. This check goes
  // straight to libsodium, so it does not rely on the signer's own code; 7 is the length of the
  // message in bytes.
  EXPECT_EQ(crypto_sign_verify_detached(before.data(),
                                        reinterpret_cast<const unsigned char*>("message"), 7,
                                        live.public_key().data()),
            0);
}

}  // namespace
}  // namespace bw
