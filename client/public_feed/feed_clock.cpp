/*
 * Backs FeedClock with the system's wall clock, the steady clock and a plain timed wait. The wait
 * has no predicate, so it can end early and the caller must check its own condition again.
 */
#include "client/public_feed/feed_clock.h"

#include "client/public_pages/public_page_fetch.h"

namespace bw {
namespace {

class SystemFeedClock final : public FeedClock {
 public:
  std::optional<std::uint64_t> unix_seconds() const override { return read_unix_clock(); }
  std::chrono::nanoseconds monotonic() const override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
  void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
            std::chrono::nanoseconds timeout) const override {
    cv.wait_for(lock, timeout);
  }
};

}  // namespace

const FeedClock& system_feed_clock() {
  static const SystemFeedClock clock;
  return clock;
}

}  // namespace bw
