#pragma once
// The clock on which a state kept with a connection ages. What no change
// mark or hook can see (bytes changed in the file beneath the connection's
// lock) is found only by reading every row again, so no kept state is
// trusted for longer than kKeptStateInterval after it was last read in
// full. Tests move the clock forward instead of waiting.

#include <chrono>

namespace bw {

inline constexpr std::chrono::minutes kKeptStateInterval{5};

std::chrono::steady_clock::time_point kept_state_clock_now();
// Whether a state read in full at `read_at` may still be continued.
bool kept_state_fresh(std::chrono::steady_clock::time_point read_at);
void advance_kept_state_clock_for_testing(std::chrono::steady_clock::duration by);

}  // namespace bw
