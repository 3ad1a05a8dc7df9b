#pragma once
// What secure_wipe has wiped so far in this process, read for the tests that
// check a secret's storage was wiped on free or on growth.

#include <atomic>
#include <cstddef>

#include "core/util/secret_bytes.h"

namespace bw {

class WipeCounterTestPeer {
 public:
  static std::size_t wiped_bytes() noexcept {
    return WipeCounter::wiped_bytes_.load(std::memory_order_relaxed);
  }
};

inline std::size_t wiped_bytes_for_testing() noexcept { return WipeCounterTestPeer::wiped_bytes(); }

}  // namespace bw
