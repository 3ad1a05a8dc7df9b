/*
 * Ages kept states on the steady clock plus an offset, so wall clock adjustments do not affect
 * them.
 */
#include "profile/sqlite/kept_state_clock.h"

namespace bw {

std::chrono::steady_clock::time_point kept_state_clock_now() {
  return std::chrono::steady_clock::now() +
         std::chrono::nanoseconds(KeptStateClockOffset::nanoseconds_.load(std::memory_order_acquire));
}

bool kept_state_fresh(std::chrono::steady_clock::time_point read_at) {
  const auto now = kept_state_clock_now();
  // A `read_at` ahead of the clock counts as stale; an age of exactly five minutes is still fresh.
  return now >= read_at && now - read_at <= kKeptStateInterval;
}

}  // namespace bw
