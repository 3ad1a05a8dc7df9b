#pragma once
// Moves the kept-state clock forward, so that a test ages a kept state past
// kKeptStateInterval without waiting for it.

#include <atomic>
#include <chrono>

#include "profile/sqlite/kept_state_clock.h"

namespace bw {

class KeptStateClockTestPeer {
 public:
  static void advance(std::chrono::steady_clock::duration by) {
    KeptStateClockOffset::nanoseconds_.fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(by).count(), std::memory_order_acq_rel);
  }
};

}  // namespace bw
