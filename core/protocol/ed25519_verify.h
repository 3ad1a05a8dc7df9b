#pragma once
// Strict Ed25519 verification, and the process-wide memo of verifications
// that succeeded, which spares re-verifying the same stored records.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/protocol/installation_signer.h"
#include "core/util/fifo_memo.h"

namespace bw {

// RFC 8032 verification with libsodium's refusals: S below the group order,
// R and the key decoding to points of large order, and the recomputed R
// equal byte for byte to the signature's R (cofactorless).
[[nodiscard]] bool verify_ed25519_strict(const Ed25519PublicKey& key, std::string_view message,
                                         const Ed25519Signature& signature);

using StrictMemoKey = std::array<std::uint8_t, 64>;

// SHA-512 of the 43-byte tag "velmorant.brackenway.ed25519-strict-memo/v1",
// one zero byte, the key, the signature and the message (no lengths).
StrictMemoKey strict_memo_key(const Ed25519PublicKey& key, std::string_view message,
                              const Ed25519Signature& signature);

// A bounded set of memo keys with first-in-first-out eviction (FifoMemo): its
// lock is never held while verifying. Failures are never stored. Once a
// holder of the lock failed inside it, the memo is bypassed for good.
class StrictVerificationMemo {
 public:
  // Every signature one full load of the largest journal checks (36,864
  // entries and the records their cells embed), so that the next load, which
  // meets them in the same order, finds each one still kept: with first-in
  // first-out eviction a memo smaller than that cycle never hits.
  static constexpr std::size_t kProcessCapacity = 65536;

  explicit StrictVerificationMemo(std::size_t capacity) : memo_(capacity) {}
  StrictVerificationMemo(const StrictVerificationMemo&) = delete;
  StrictVerificationMemo& operator=(const StrictVerificationMemo&) = delete;

  [[nodiscard]] bool verify(const Ed25519PublicKey& key, std::string_view message,
                            const Ed25519Signature& signature);

  std::size_t capacity() const { return memo_.capacity(); }
  std::size_t size() const { return memo_.size(); }
  bool contains(const StrictMemoKey& key) const { return memo_.stored(key); }
  bool bypassed() const { return memo_.bypassed(); }

  // Test seam: the next critical section fails as an allocation failure would.
  void fail_next_critical_section_for_testing() { memo_.fail_next_critical_section_for_testing(); }

 private:
  friend class StrictVerificationMemoTestPeer;

  FifoMemo<StrictMemoKey> memo_;
  // How many strict verifications this memo let through to the real check.
  std::atomic<std::uint64_t> verifications_{0};
};

// The one memo of the process (65,536 keys); empty at every start.
StrictVerificationMemo& process_strict_verification_memo();

// Strict verification through the process-wide memo.
[[nodiscard]] bool verify_ed25519_strict_memoized(const Ed25519PublicKey& key,
                                                  std::string_view message,
                                                  const Ed25519Signature& signature);

}  // namespace bw
