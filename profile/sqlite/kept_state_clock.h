#pragma once
// The clock on which a state kept with a connection ages. What no change
// mark or hook can see (bytes changed in the file beneath the connection's
// lock) is found only by reading every row again, so no kept state is
// trusted for longer than kKeptStateInterval after it was last read in
// full. Tests move the clock forward instead of waiting.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace bw {

inline constexpr std::chrono::minutes kKeptStateInterval{5};

std::chrono::steady_clock::time_point kept_state_clock_now();
// Whether a state read in full at `read_at` may still be continued.
bool kept_state_fresh(std::chrono::steady_clock::time_point read_at);

// How far the clock runs ahead of the steady clock: never, unless a test
// moved it.
class KeptStateClockOffset {
  friend class KeptStateClockTestPeer;
  friend std::chrono::steady_clock::time_point kept_state_clock_now();
  static inline std::atomic<std::int64_t> nanoseconds_{0};
};

}  // namespace bw
