#pragma once
// The worker's clocks: the monotonic clock its 100 ms wait runs on and the
// wall clock, both from one injected object so tests can step them. It is
// the same pair of clocks the public feed runtime takes.

#include <chrono>
#include <optional>

#include "client/public_feed/feed_clock.h"

namespace bw {

using WorkerClock = FeedClock;

// The monotonic instant `after` from now, or none when the clock cannot
// represent it (the loop then waits without a deadline).
std::optional<std::chrono::nanoseconds> monotonic_deadline_after(const WorkerClock& clock,
                                                                 std::chrono::nanoseconds after);

// The system clocks: read_monotonic_now and read_unix_duration.
const WorkerClock& system_worker_clock();

}  // namespace bw
