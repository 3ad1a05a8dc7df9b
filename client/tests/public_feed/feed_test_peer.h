/*
 * Wraps a const scheduler or runtime in a thin view whose accessors read its private members, so a
 * test can write peek(x).member() and let the argument's type pick the view. A view holds a
 * reference and no copy, so it must not outlive the object, and a value that is read twice may
 * differ if a thread or a tick changed it in between.
 */
#pragma once
// What the tests read of the public feed's private state: the scheduler's
// queue, caches and counters, and the runtime's socket and authority.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

#include "client/public_feed/feed_scheduler.h"
#include "client/public_feed/public_feed_state.h"

namespace bw {

class PublicFeedSchedulerTestPeer {
 public:
  explicit PublicFeedSchedulerTestPeer(const PublicFeedScheduler& scheduler) : s_(scheduler) {}

  std::uint64_t update_counter() const { return s_.update_counter_; }
  std::size_t pending_update_count() const { return s_.updates_.size(); }
  // Refers to the live queue and is no snapshot, so a later tick shows through it.
  const std::deque<PublicRequest>& queued_requests() const { return s_.queue_; }
  const std::map<PublicRequest, CachedPage>& cached_pages() const { return s_.results_; }
  std::size_t cached_row_count() const { return s_.rows_.size(); }
  std::size_t live_rig_count() const { return s_.live_rigs_.size(); }

 private:
  const PublicFeedScheduler& s_;
};

class PublicFeedStateTestPeer {
 public:
  explicit PublicFeedStateTestPeer(const PublicFeedState& state) : s_(state) {}

  AuthorityState authority_state() const { return s_.authority_->state(); }
  // Tells that a socket object is held, which is true while it still connects.
  bool socket_present() const { return s_.socket_.has_value(); }
  std::uint8_t socket_failure_count() const { return s_.socket_failures_; }
  std::uint64_t next_socket_attempt_ms() const { return s_.next_socket_attempt_; }
  std::uint64_t event_generation() const { return s_.event_generation_->load(); }

 private:
  const PublicFeedState& s_;
};

inline PublicFeedSchedulerTestPeer peek(const PublicFeedScheduler& scheduler) {
  return PublicFeedSchedulerTestPeer(scheduler);
}
inline PublicFeedStateTestPeer peek(const PublicFeedState& state) { return PublicFeedStateTestPeer(state); }

}  // namespace bw
