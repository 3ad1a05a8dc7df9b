/*
 * Turns a wait into an absolute monotonic instant, and names the public feed's system clock as the
 * worker's.
 */
#include "app/common/worker_clock.h"

#include <limits>

namespace bw {

std::optional<std::chrono::nanoseconds> monotonic_deadline_after(const WorkerClock& clock,
                                                                 std::chrono::nanoseconds after) {
  const std::chrono::nanoseconds now = clock.monotonic();
  // Compared by subtraction because now + after could itself overflow; the sign test comes first
  // so that max - after cannot.
  if (after.count() < 0 || now.count() > std::numeric_limits<std::chrono::nanoseconds::rep>::max() - after.count()) {
    return std::nullopt;
  }
  return now + after;
}

const WorkerClock& system_worker_clock() { return system_feed_clock(); }

}  // namespace bw
