/*
 * Exercises strict Ed25519 verification, first on its own and then behind a bounded memo of past
 * successes. The early tests build signatures that satisfy the curve equation, or would after
 * reducing S, and expect a refusal all the same. The memo tests follow one path: key, signature
 * and message are hashed into a memo key, a hit returns at once, and a miss runs the strict check
 * and stores the key only on success. A test peer exposes the count of strict checks, which is how
 * a hit is told from a repeat verification. Most memo tests build their own memo, so those counts
 * start from zero.
 */
#include "core/protocol/ed25519_verify.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/util/hex.h"
#include "core/util/sodium_init.h"
#include "testing/test_keys.h"
#include "testing/hex_decode.h"
#include "testing/strict_verification_memo_peer.h"

namespace bw {
namespace {

// The copy runs only when the decoded length is exactly N, so a malformed literal records a
// failure and yields N zero bytes instead of writing past the array.
template <std::size_t N>
std::array<std::uint8_t, N> hex_array(std::string_view hex) {
  auto bytes = from_hex(hex);
  std::array<std::uint8_t, N> out{};
  EXPECT_TRUE(bytes && bytes->size() == N) << hex;
  if (bytes && bytes->size() == N) std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// RFC 8032 section 7.1 TEST 1: the empty message.
const Ed25519PublicKey kRfcKey =
    hex_array<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const Ed25519Signature kRfcSignature = hex_array<64>(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
    "b46bd25bf5f0595bbe24655141438e7a100b");

// The group order L, little-endian.
const std::array<std::uint8_t, 32> kGroupOrder =
    hex_array<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

// A compressed point is its y coordinate in little-endian order with the sign of x in the top bit.
// The identity is (0, 1), so its encoding is a single 1 followed by 31 zero bytes.
std::array<std::uint8_t, 32> identity_point() {
  std::array<std::uint8_t, 32> point{};
  point[0] = 1;
  return point;
}

TEST(Ed25519Strict, AcceptsTheRfcVectorAndRefusesAlterations) {
  EXPECT_TRUE(verify_ed25519_strict(kRfcKey, "", kRfcSignature));
  EXPECT_FALSE(verify_ed25519_strict(kRfcKey, "x", kRfcSignature));
  Ed25519Signature flipped = kRfcSignature;
  // Byte 40 lies in the S half (bytes 32 to 63). The flip leaves S below L, because the top byte
  // of S stays 0x0b against 0x10 in L, so it is the equation that must fail here and not the range
  // check.
  flipped[40] ^= 1;
  EXPECT_FALSE(verify_ed25519_strict(kRfcKey, "", flipped));
  // A valid signature must not carry over to another key, since the public key is part of the
  // hashed input as well as of the equation.
  EXPECT_FALSE(verify_ed25519_strict(testing::installation_key().public_key(), "", kRfcSignature));
}

TEST(Ed25519Strict, RefusesNonCanonicalScalar) {
  // S + L satisfies the equation for a verifier that reduces S first.
  Ed25519Signature high = kRfcSignature;
  // Adds L to S byte by byte from the least significant end. The first step is 0x5f + 0xed =
  // 0x14c, which stores 0x4c and carries 1.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned sum = high[32 + i] + kGroupOrder[i] + carry;
    high[32 + i] = static_cast<std::uint8_t>(sum & 0xFF);
    carry = sum >> 8;
  }
  // A final carry would mean the sum had been cut to 256 bits and was no longer S + L. The top
  // bytes, 0x0b and 0x10, leave ample room.
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(verify_ed25519_strict(kRfcKey, "", high));
  // S = L exactly.
  Ed25519Signature order = kRfcSignature;
  // L is the smallest value outside the allowed range 0 to L - 1, so this pins the boundary
  // itself.
  std::copy(kGroupOrder.begin(), kGroupOrder.end(), order.begin() + 32);
  EXPECT_FALSE(verify_ed25519_strict(kRfcKey, "", order));
}

TEST(Ed25519Strict, RefusesSmallOrderKeyThatSatisfiesTheEquation) {
  // Key = R = identity, S = 0: [0]B = I + [h]I holds for every message, so a
  // verifier without the small-order refusal accepts it.
  const Ed25519PublicKey key = identity_point();
  Ed25519Signature signature{};
  // Only R is filled in; the zero-initialised upper half stays as S = 0.
  std::copy(key.begin(), key.end(), signature.begin());
  EXPECT_FALSE(verify_ed25519_strict(key, "", signature));
  EXPECT_FALSE(verify_ed25519_strict(key, "any message", signature));
}

TEST(Ed25519Strict, RefusesSmallOrderRThatSatisfiesTheEquation) {
  // With R = identity and S = h * a, [S]B = R + [h]A holds exactly
  // (cofactorless); only the small-order refusal of R stops it.
  ensure_sodium();
  const std::string message = "small order R";
  // The private scalar is rebuilt from the seed because S = h * a cannot be formed from the public
  // key alone.
  auto seed = from_hex(testing::kServiceSeedHex);
  std::array<std::uint8_t, 64> expanded{};
  crypto_hash_sha512(expanded.data(), seed->data(), seed->size());
  // Standard Ed25519 clamping: clear the low three bits so the scalar is a multiple of the
  // cofactor 8, clear the top bit, and set bit 254. Without it, the scalar would not match the
  // service public key.
  expanded[0] &= 248;
  expanded[31] &= 127;
  expanded[31] |= 64;
  // The reduction reads 64 bytes, so the 32-byte scalar is zero-extended first. Reducing modulo L
  // leaves [a]B unchanged because B has order L.
  std::array<std::uint8_t, 64> wide{};
  std::copy(expanded.begin(), expanded.begin() + 32, wide.begin());
  std::array<std::uint8_t, 32> a{};
  crypto_core_ed25519_scalar_reduce(a.data(), wide.data());

  const Ed25519PublicKey& key = testing::service_key().public_key();
  const auto r = identity_point();
  // The challenge h hashes R, then the public key, then the message. Another order would give a
  // different h and break the equation checked below.
  std::string hashed(r.begin(), r.end());
  hashed.append(key.begin(), key.end());
  hashed += message;
  std::array<std::uint8_t, 64> digest{};
  crypto_hash_sha512(digest.data(), reinterpret_cast<const unsigned char*>(hashed.data()),
                     hashed.size());
  std::array<std::uint8_t, 32> h{};
  crypto_core_ed25519_scalar_reduce(h.data(), digest.data());
  std::array<std::uint8_t, 32> s{};
  // The product is already reduced modulo L, so S is canonical and the range check cannot be what
  // refuses this signature.
  crypto_core_ed25519_scalar_mul(s.data(), h.data(), a.data());

  // The equation holds: [S]B equals [h]A (= R + [h]A with R the identity).
  std::array<std::uint8_t, 32> left{};
  std::array<std::uint8_t, 32> right{};
  // The noclamp variants are needed because clamping would alter s and h, and the two sides would
  // no longer match.
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(left.data(), s.data()), 0);
  ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(right.data(), h.data(), key.data()), 0);
  // This guards the premise. If the sides differed, the refusal below would follow from the
  // equation and would say nothing about small-order R.
  ASSERT_EQ(left, right);

  Ed25519Signature signature{};
  std::copy(r.begin(), r.end(), signature.begin());
  std::copy(s.begin(), s.end(), signature.begin() + 32);
  EXPECT_FALSE(verify_ed25519_strict(key, message, signature));
}

// Pins the exact byte layout of the memo key. Key and signature have fixed lengths, 32 and 64
// bytes, so whatever follows them is the message and two different triples cannot produce the same
// hashed input.
TEST(StrictMemoKey, IsTheTaggedSha512OfKeySignatureAndMessage) {
  // Computed with Python's hashlib over tag || 0x00 || key || signature || message.
  EXPECT_EQ(to_lower_hex(strict_memo_key(kRfcKey, "", kRfcSignature)),
            "06367c3f77a4a96d1ff28faade7771906a186f215fdcca926e869b41e8abaf13277a445d59a74628c96c0"
            "7033bae9c70c507dea8922e658b37cbedd196d158c7");
  EXPECT_EQ(to_lower_hex(strict_memo_key(kRfcKey, "abc", kRfcSignature)),
            "344b5a0e6031251ad3086ce0f45e695da0637191f2240d51e2fd93226517c9d0c11d9ed8140d53a8c5f44"
            "9fddc9c3d1873ccd3e4301be055af133622e6f6a8bc");
}

struct Signed {
  std::string message;
  Ed25519Signature signature;
};

// Ed25519 signing is deterministic, so equal n gives an identical triple and different n gives
// different messages, hence different memo keys.
Signed signed_message(int n) {
  std::string message = "entry " + std::to_string(n);
  return {message, testing::service_key().sign(message)};
}

const Ed25519PublicKey& service_public() { return testing::service_key().public_key(); }

TEST(StrictVerificationMemo, HitSkipsTheVerification) {
  StrictVerificationMemo memo(4);
  const Signed entry = signed_message(1);
  EXPECT_TRUE(memo.verify(service_public(), entry.message, entry.signature));
  EXPECT_EQ(StrictVerificationMemoTestPeer::strict_verifications(memo), 1u);
  EXPECT_TRUE(memo.contains(strict_memo_key(service_public(), entry.message, entry.signature)));
  EXPECT_TRUE(memo.verify(service_public(), entry.message, entry.signature));
  // The count stays at 1, so the second call was answered from the memo.
  EXPECT_EQ(StrictVerificationMemoTestPeer::strict_verifications(memo), 1u);
  EXPECT_EQ(memo.size(), 1u);
  // Another message under the same signature is another key: verified, and refused.
  EXPECT_FALSE(memo.verify(service_public(), entry.message + "!", entry.signature));
  EXPECT_EQ(StrictVerificationMemoTestPeer::strict_verifications(memo), 2u);
}

TEST(StrictVerificationMemo, FailureIsNeverStored) {
  StrictVerificationMemo memo(4);
  Signed entry = signed_message(2);
  // Altering R makes the signature invalid. The memo key below is taken after the change, so it is
  // the one these failing calls would have stored.
  entry.signature[0] ^= 0x20;
  const auto key = strict_memo_key(service_public(), entry.message, entry.signature);
  EXPECT_FALSE(memo.verify(service_public(), entry.message, entry.signature));
  EXPECT_FALSE(memo.verify(service_public(), entry.message, entry.signature));
  // Two calls, two strict checks: the first refusal left nothing behind to answer the second.
  EXPECT_EQ(StrictVerificationMemoTestPeer::strict_verifications(memo), 2u);
  EXPECT_FALSE(memo.contains(key));
  EXPECT_EQ(memo.size(), 0u);
}

// With capacity 3, entries 0, 1 and 2 fill the memo and entry 3 forces an eviction.
TEST(StrictVerificationMemo, EvictsTheOldestAtCapacity) {
  StrictVerificationMemo memo(3);
  std::vector<Signed> entries;
  for (int i = 0; i < 4; ++i) entries.push_back(signed_message(10 + i));
  auto key_of = [](const Signed& e) {
    return strict_memo_key(service_public(), e.message, e.signature);
  };
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(memo.verify(service_public(), entries[i].message, entries[i].signature));
  }
  // A hit does not refresh an entry: eviction goes by insertion order.
  EXPECT_TRUE(memo.verify(service_public(), entries[0].message, entries[0].signature));
  // Still 3, one per stored entry, which confirms that the repeated call for entry 0 was a hit.
  EXPECT_EQ(StrictVerificationMemoTestPeer::strict_verifications(memo), 3u);
  EXPECT_TRUE(memo.verify(service_public(), entries[3].message, entries[3].signature));
  EXPECT_EQ(memo.size(), 3u);
  EXPECT_FALSE(memo.contains(key_of(entries[0])));
  EXPECT_TRUE(memo.contains(key_of(entries[1])));
  EXPECT_TRUE(memo.contains(key_of(entries[3])));

  // The evicted one is verified again and becomes the newest.
  EXPECT_TRUE(memo.verify(service_public(), entries[0].message, entries[0].signature));
  // The five checks are the three that filled the memo, the one for entry 3, and the repeat for
  // entry 0.
  EXPECT_EQ(StrictVerificationMemoTestPeer::strict_verifications(memo), 5u);
  // Storing entry 0 again found 1, 2 and 3 in the memo, so entry 1 was the oldest and had to go.
  EXPECT_FALSE(memo.contains(key_of(entries[1])));
  EXPECT_TRUE(memo.contains(key_of(entries[0])));
}

TEST(StrictVerificationMemo, ProcessBoundIs65536Keys) {
  constexpr std::uint32_t kCapacity = 65536;
  EXPECT_EQ(process_strict_verification_memo().capacity(), kCapacity);
  StrictVerificationMemo memo(StrictVerificationMemo::kProcessCapacity);
  // Writes n in little-endian order into the first four bytes, so each n gives a distinct key; n =
  // 258 starts with 2, 1, 0, 0. The last byte is the same in all of them.
  auto fake_key = [](std::uint32_t n) {
    StrictMemoKey key{};
    for (std::size_t i = 0; i < 4; ++i) key[i] = static_cast<std::uint8_t>(n >> (8 * i));
    key[63] = 0xA5;
    return key;
  };
  // The first is a real success, then 65,535 more keys fill the memo.
  const Signed first = signed_message(98);
  EXPECT_TRUE(memo.verify(service_public(), first.message, first.signature));
  // Inserting through the peer avoids signing and verifying 65,535 messages. With the real entry,
  // n = 1 to 65,535 fills the memo exactly, without evicting anything.
  for (std::uint32_t n = 1; n < kCapacity; ++n) StrictVerificationMemoTestPeer::insert(memo, fake_key(n));
  EXPECT_EQ(memo.size(), kCapacity);
  EXPECT_TRUE(memo.verify(service_public(), first.message, first.signature));
  EXPECT_EQ(StrictVerificationMemoTestPeer::strict_verifications(memo), 1u);

  // The 65,537th success pushes out the first, which is then verified again.
  const Signed last = signed_message(99);
  EXPECT_TRUE(memo.verify(service_public(), last.message, last.signature));
  EXPECT_EQ(memo.size(), kCapacity);
  EXPECT_FALSE(memo.contains(strict_memo_key(service_public(), first.message, first.signature)));
  EXPECT_TRUE(memo.contains(fake_key(1)));
  EXPECT_TRUE(memo.contains(strict_memo_key(service_public(), last.message, last.signature)));
  EXPECT_TRUE(memo.verify(service_public(), first.message, first.signature));
  EXPECT_EQ(StrictVerificationMemoTestPeer::strict_verifications(memo), 3u);
  // Storing the first entry again evicts fake_key(1), which had become the oldest once that entry
  // was pushed out.
  EXPECT_FALSE(memo.contains(fake_key(1)));
}

TEST(StrictVerificationMemo, FailedHolderMakesTheMemoBeBypassed) {
  StrictVerificationMemo memo(4);
  const Signed stored = signed_message(20);
  EXPECT_TRUE(memo.verify(service_public(), stored.message, stored.signature));
  ASSERT_EQ(StrictVerificationMemoTestPeer::strict_verifications(memo), 1u);

  // The lookup fails inside the lock; the verification still runs and succeeds.
  memo.fail_next_critical_section_for_testing();
  // The triple is already stored, yet the strict count rises to 2: a failed lookup is treated as
  // neither a hit nor a refusal.
  EXPECT_TRUE(memo.verify(service_public(), stored.message, stored.signature));
  EXPECT_TRUE(memo.bypassed());
  EXPECT_EQ(StrictVerificationMemoTestPeer::strict_verifications(memo), 2u);

  // From then on nothing is looked up or inserted; failures still fail.
  const Signed fresh = signed_message(21);
  EXPECT_TRUE(memo.verify(service_public(), stored.message, stored.signature));
  EXPECT_TRUE(memo.verify(service_public(), fresh.message, fresh.signature));
  EXPECT_FALSE(memo.verify(service_public(), fresh.message, stored.signature));
  // Two checks so far plus the three calls above, the already stored triple included, make 5.
  EXPECT_EQ(StrictVerificationMemoTestPeer::strict_verifications(memo), 5u);
  EXPECT_FALSE(memo.contains(strict_memo_key(service_public(), fresh.message, fresh.signature)));
}

TEST(StrictVerificationMemo, FailedInsertionAlsoBypasses) {
  StrictVerificationMemo memo(4);
  memo.fail_next_critical_section_for_testing();
  // The armed failure strikes the next critical section, which here is the insertion and not a
  // lookup.
  StrictVerificationMemoTestPeer::insert(memo, StrictMemoKey{});
  EXPECT_TRUE(memo.bypassed());
  EXPECT_FALSE(memo.contains(StrictMemoKey{}));
  const Signed entry = signed_message(22);
  EXPECT_TRUE(memo.verify(service_public(), entry.message, entry.signature));
  // The verification just above succeeded, but a bypassed memo stores nothing, so the size stays
  // 0.
  EXPECT_EQ(memo.size(), 0u);
}

TEST(StrictVerificationMemo, ConcurrentVerificationsOfOneTripleStoreItOnce) {
  StrictVerificationMemo memo(8);
  const Signed entry = signed_message(30);
  // Atomic because the four threads increment it concurrently. They hold references to this and to
  // the memo, so they must be joined before the test returns.
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 20; ++j) {
        if (memo.verify(service_public(), entry.message, entry.signature)) ++accepted;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 80);
  EXPECT_EQ(memo.size(), 1u);
  EXPECT_GE(StrictVerificationMemoTestPeer::strict_verifications(memo), 1u);
  // Threads may all miss before the first insertion, but each can miss only once, because its own
  // first success leaves the key stored. Hence at most 4 checks for 80 calls.
  EXPECT_LE(StrictVerificationMemoTestPeer::strict_verifications(memo), 4u);
}

TEST(StrictVerificationMemo, ProcessWideFunctionUsesTheProcessMemo) {
  StrictVerificationMemo& memo = process_strict_verification_memo();
  const Signed entry = signed_message(40);
  // The process memo outlives a single test and may already have counted checks, so the assertion
  // compares against this starting value.
  const auto before = StrictVerificationMemoTestPeer::strict_verifications(memo);
  EXPECT_TRUE(verify_ed25519_strict_memoized(service_public(), entry.message, entry.signature));
  EXPECT_TRUE(verify_ed25519_strict_memoized(service_public(), entry.message, entry.signature));
  EXPECT_EQ(StrictVerificationMemoTestPeer::strict_verifications(memo), before + 1);
  EXPECT_TRUE(memo.contains(strict_memo_key(service_public(), entry.message, entry.signature)));
  EXPECT_FALSE(verify_ed25519_strict_memoized(service_public(), "other", entry.signature));
}

}  // namespace
}  // namespace bw
