#pragma once
// The two clocks of the feed runtime and the way its threads wait on them,
// behind one interface so that tests can step time and set the wall clock
// back.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace bw {

class FeedClock {
 public:
  virtual ~FeedClock() = default;
  // Whole seconds since 1970, or nothing when the clock reads earlier.
  virtual std::optional<std::uint64_t> unix_seconds() const = 0;
  // Monotonic time; only differences mean anything.
  virtual std::chrono::nanoseconds monotonic() const = 0;
  // Waits on `cv` (with `lock` held) for up to `timeout` of this clock's
  // time; may return early, so callers loop and look again.
  virtual void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    std::chrono::nanoseconds timeout) const = 0;
};

// The precise wall clock (read_unix_clock) and CLOCK_MONOTONIC.
const FeedClock& system_feed_clock();

}  // namespace bw
