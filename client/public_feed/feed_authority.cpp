/*
 * Keeps the feed's permission to run as one atomic state beside a shutdown flag, and ends it when
 * the owner stops it, a feed thread fails, or the watcher loop finds the deadline reached or a
 * clock gone back. Both endings deal with the state first, then raise the flag, then wake the
 * watcher.
 */
#include "client/public_feed/feed_authority.h"

#include <algorithm>

namespace bw {

FeedAuthority::FeedAuthority(const Clock& clock, DeadlineRecord record)
    : clock_(clock), record_(record), deadline_copy_(record.deadline) {}

bool FeedAuthority::running() const {
  const AuthorityState s = state();
  return s == AuthorityState::Running || s == AuthorityState::Refreshing;
}

void FeedAuthority::notify() {
  // Taking the lock once orders the flag before the watcher's next look, so
  // a wake-up between its check and its wait is not lost.
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
}

// An Expired state matches neither exchange, so an expiry that came first stays and can still be
// reported.
void FeedAuthority::stop() {
  std::uint8_t expected = static_cast<std::uint8_t>(AuthorityState::Running);
  if (!state_.compare_exchange_strong(expected, static_cast<std::uint8_t>(AuthorityState::Stopped))) {
    // The failed exchange wrote the state it found into `expected`, so it must be set again.
    expected = static_cast<std::uint8_t>(AuthorityState::Refreshing);
    (void)state_.compare_exchange_strong(expected, static_cast<std::uint8_t>(AuthorityState::Stopped));
  }
  shutdown_.store(true, std::memory_order_release);
  notify();
}

void FeedAuthority::report_thread_failure() {
  thread_failed_.store(true, std::memory_order_release);
  stop();
}

void FeedAuthority::expire() {
  state_.store(static_cast<std::uint8_t>(AuthorityState::Expired));
  shutdown_.store(true, std::memory_order_release);
  notify();
}

bool FeedAuthority::hold_for_refresh() {
  std::uint8_t expected = static_cast<std::uint8_t>(AuthorityState::Running);
  return state_.compare_exchange_strong(expected,
                                        static_cast<std::uint8_t>(AuthorityState::Refreshing));
}

void FeedAuthority::release_after_refresh() {
  std::uint8_t expected = static_cast<std::uint8_t>(AuthorityState::Refreshing);
  (void)state_.compare_exchange_strong(expected, static_cast<std::uint8_t>(AuthorityState::Running));
}

void FeedAuthority::run_authority_deadline() {
  using std::chrono::nanoseconds;
  while (!shutdown_raised()) {
    std::unique_lock lock(mutex_);
    if (shutdown_raised()) return;
    const std::optional<std::uint64_t> wall = clock_.unix_seconds();
    const nanoseconds mono = clock_.monotonic();
    // Equal readings pass. Past this check the subtractions below cannot go under zero.
    if (!wall || *wall < record_.last_wall || mono < record_.last_monotonic ||
        *wall >= record_.deadline || mono >= record_.deadline_instant) {
      // expire() takes this same non-recursive mutex through notify(), so holding it here would
      // deadlock.
      lock.unlock();
      expire();
      return;
    }
    record_.last_wall = *wall;
    record_.last_monotonic = mono;
    const nanoseconds by_wall = std::chrono::seconds(record_.deadline - *wall);
    const nanoseconds left = std::min(record_.deadline_instant - mono, by_wall);
    // With 30 ms left the wait is 30 ms, with 5 s left it is the 100 ms check interval.
    clock_.wait(cv_, lock, std::min<nanoseconds>(kAuthorityCheckInterval, left));
  }
}

// The flag must be raised before the join, or the watcher would not return. The state is read
// after it, when the watcher can no longer change it.
AuthorityState stop_public_authority(FeedAuthority& authority) {
  authority.stop();
  if (auto watcher = authority.take_watcher()) watcher->join();
  return authority.state();
}

}  // namespace bw
