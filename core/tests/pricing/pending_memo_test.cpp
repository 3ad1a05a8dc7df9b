/*
 * Pins the memo key to a known SHA-512 value of 64 bytes, so a change to the tag, the separator or
 * the order of the hashed parts shows up here.
 */
#include "core/pricing/pending_memo.h"

#include <gtest/gtest.h>

#include "core/util/hex.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

const Ed25519PublicKey& own_key() { return testing::installation_key().public_key(); }

TEST(PendingMemoKey, HashesTagKeyAndText) {
  // python3: sha512(b"velmorant.brackenway.pending-decode-memo/v1" + b"\0" + pk + b"{}")
  const PendingMemoKey key = pending_memo_key(own_key(), "{}");
  EXPECT_EQ(to_lower_hex(key),
            "a4962c9c1c103bed11931338e375918a2a8bbec5ec438cd089898c7d8de0266b"
            "697068836b82840ba99be55e843bb82253fdf6a49516e93581521c49f2b0debe");
}

}  // namespace
}  // namespace bw
