#pragma once
// The strict verification memo's counter and keys, reached by the tests and
// benchmarks that check how many signatures a load really verified.

#include <atomic>
#include <cstdint>

#include "core/protocol/ed25519_verify.h"

namespace bw {

class StrictVerificationMemoTestPeer {
 public:
  // How many strict verifications the memo let through to the real check.
  static std::uint64_t strict_verifications(const StrictVerificationMemo& memo) {
    return memo.verifications_.load(std::memory_order_relaxed);
  }
  // Inserts a key as a success would.
  static void insert(StrictVerificationMemo& memo, const StrictMemoKey& key) { memo.memo_.insert(key); }
};

}  // namespace bw
