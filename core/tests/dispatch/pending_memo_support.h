#pragma once
// The pending-decode memo's count of full verifications, for the tests that
// check a text read again is not verified again.

#include <atomic>
#include <cstdint>

#include "core/pricing/pending_memo.h"

namespace bw {

class PendingDecodeMemoTestPeer {
 public:
  static std::uint64_t full_decodes(const PendingDecodeMemo& memo) {
    return memo.full_decodes_.load(std::memory_order_relaxed);
  }
};

}  // namespace bw
