#pragma once
// Strict Ed25519 verification, and the process-wide memo of verifications
// that succeeded, which spares re-verifying the same stored records.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "core/session/installation_signer.h"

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

// A bounded set of memo keys with first-in-first-out eviction. One lock
// guards the set and the queue and is held only for a lookup or an insertion,
// never while verifying. Failures are never stored. Once a holder of the lock
// failed inside it, the memo is bypassed for the rest of its life.
class StrictVerificationMemo {
 public:
  static constexpr std::size_t kProcessCapacity = 16384;

  explicit StrictVerificationMemo(std::size_t capacity);
  StrictVerificationMemo(const StrictVerificationMemo&) = delete;
  StrictVerificationMemo& operator=(const StrictVerificationMemo&) = delete;

  [[nodiscard]] bool verify(const Ed25519PublicKey& key, std::string_view message,
                            const Ed25519Signature& signature);

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const;
  bool contains(const StrictMemoKey& key) const;
  bool bypassed() const { return poisoned_.load(std::memory_order_acquire); }
  // How many strict verifications this memo let through to the real check.
  std::uint64_t strict_verifications() const {
    return verifications_.load(std::memory_order_relaxed);
  }

  // Test seams: insert a key as a success would, and make the next
  // critical section fail as an allocation failure would.
  void insert_for_testing(const StrictMemoKey& key) { insert(key); }
  void fail_next_critical_section_for_testing() {
    fail_next_.store(true, std::memory_order_release);
  }

 private:
  enum class Lookup : std::uint8_t { Hit, Miss, Unusable };
  struct KeyHash {
    std::size_t operator()(const StrictMemoKey& key) const noexcept;
  };

  Lookup lookup(const StrictMemoKey& key) const;
  void insert(const StrictMemoKey& key);
  void check_injected_failure() const;

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::atomic<bool> poisoned_{false};
  mutable std::atomic<bool> fail_next_{false};
  std::atomic<std::uint64_t> verifications_{0};
  std::unordered_set<StrictMemoKey, KeyHash> keys_;
  std::deque<StrictMemoKey> order_;  // oldest first
};

// The one memo of the process (16,384 keys); empty at every start.
StrictVerificationMemo& process_strict_verification_memo();

// Strict verification through the process-wide memo.
[[nodiscard]] bool verify_ed25519_strict_memoized(const Ed25519PublicKey& key,
                                                  std::string_view message,
                                                  const Ed25519Signature& signature);

}  // namespace bw
