#pragma once
// The feed runtime's authority: the shutdown flag that stops every feed
// thread, the authority state, and the deadline record that the watcher
// thread checks against both clocks. The runtime exists only while the
// account session grants an observation deadline; the watcher expires it
// when that deadline passes or a clock misbehaves.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/util/clock.h"
#include "client/public_feed/feed_thread.h"

namespace bw {

enum class AuthorityState : std::uint8_t {
  Running = 0,
  Stopped = 1,     // by the runtime's owner
  Expired = 2,
  Refreshing = 3,  // running while the worker's profile refresh holds it
};

inline constexpr std::chrono::milliseconds kAuthorityCheckInterval{100};

struct DeadlineRecord {
  std::uint64_t deadline = 0;  // Unix seconds
  std::uint64_t last_wall = 0;
  std::chrono::nanoseconds last_monotonic{};
  std::chrono::nanoseconds deadline_instant{};
};

class FeedAuthority {
 public:
  FeedAuthority(const Clock& clock, DeadlineRecord record);

  const Clock& clock() const { return clock_; }
  const std::atomic<bool>& shutdown_flag() const { return shutdown_; }
  bool shutdown_raised() const { return shutdown_.load(std::memory_order_acquire); }
  AuthorityState state() const { return static_cast<AuthorityState>(state_.load()); }
  // Running or Refreshing.
  bool running() const;
  std::uint64_t deadline() const { return deadline_copy_.load(); }

  // Running or Refreshing to Stopped; then the shutdown flag is raised and
  // the watcher woken either way.
  void stop();
  // Any state to Expired, shutdown raised, watcher woken.
  void expire();
  // A feed thread ended by an exception: the feed stops as by its owner,
  // and remembers why.
  void report_thread_failure();
  bool thread_failed() const { return thread_failed_.load(std::memory_order_acquire); }
  // Running to Refreshing and back, for the worker's profile refresh.
  bool hold_for_refresh();
  void release_after_refresh();

  // Under the deadline lock: `change` gets the record and says whether the
  // watcher must be woken.
  template <class Change>
  auto with_record(Change change) {
    std::unique_lock lock(mutex_);
    return change(record_, deadline_copy_);
  }
  void notify();

  // The watcher's body: returns when the shutdown flag is raised or the
  // authority expired.
  void run_authority_deadline();

  // The watcher thread; joined by take_watcher().join().
  void set_watcher(FeedThread thread) { watcher_.emplace(std::move(thread)); }
  std::optional<FeedThread> take_watcher() { return std::exchange(watcher_, std::nullopt); }

 private:
  const Clock& clock_;
  std::atomic<bool> shutdown_{false};
  std::atomic<bool> thread_failed_{false};
  std::atomic<std::uint8_t> state_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  DeadlineRecord record_;
  std::atomic<std::uint64_t> deadline_copy_;
  std::optional<FeedThread> watcher_;
};

// Stops the authority and joins its watcher; the end state, Stopped or
// Expired.
AuthorityState stop_public_authority(FeedAuthority& authority);

}  // namespace bw
