#pragma once
// A worker clock that moves only when the test steps it. Waiting on it wakes
// often in real time to look at the stepped time again, so the worker's
// 100 ms wait ends as soon as the test has stepped past it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "app/common/worker_clock.h"

namespace bw {

class FakeWorkerClock final : public WorkerClock {
 public:
  std::optional<std::uint64_t> unix_seconds() const override {
    const std::int64_t w = wall_seconds_.load();
    if (w < 0) return std::nullopt;
    return static_cast<std::uint64_t>(w);
  }
  std::chrono::nanoseconds monotonic() const override { return std::chrono::nanoseconds(mono_ns_.load()); }
  void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
            std::chrono::nanoseconds timeout) const override {
    {
      std::lock_guard waits_lock(waits_mutex_);
      ++waits_;
    }
    waits_changed_.notify_all();
    cv.wait_for(lock, std::min<std::chrono::nanoseconds>(timeout, std::chrono::milliseconds(1)));
  }

  // Waits (up to `bound` of real time) until some thread has started a
  // wait on this clock after the call began: the waiter has then taken its
  // deadline from the time before any later step.
  bool wait_for_waiter(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock waits_lock(waits_mutex_);
    const std::uint64_t seen = waits_;
    return waits_changed_.wait_for(waits_lock, bound, [&] { return waits_ > seen; });
  }

  void advance(std::chrono::nanoseconds by) { mono_ns_ += by.count(); }
  // Negative: a wall clock set before 1970.
  void set_wall_seconds(std::int64_t seconds) { wall_seconds_ = seconds; }

 private:
  std::atomic<std::int64_t> mono_ns_{1'000'000'000'000};
  std::atomic<std::int64_t> wall_seconds_{1'800'000'000};
  mutable std::mutex waits_mutex_;
  mutable std::condition_variable waits_changed_;
  mutable std::uint64_t waits_ = 0;
};

}  // namespace bw
