#pragma once
// One time for the whole demo road: the real clocks plus an offset that
// only the test moves. The worker's clocks, the provider nonce store's
// pacing clock and the clock that dates replies all read it, so a wait the
// product asks for (the marketplace's send pacing, a verification retry)
// passes the moment the test moves the offset, and every clock agrees.
// Read from the worker's thread while the test's thread moves it, so every
// member is atomic.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/worker/worker_clock.h"
#include "core/util/clock.h"
#include "core/util/pacing_clock.h"
#include "desktop/startup/account_endpoints.h"

namespace bw::testing {

class RoadTime {
 public:
  std::int64_t wall_nanoseconds() const {
    const auto real = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(real).count() + offset_.load();
  }
  std::uint64_t unix_seconds() const { return static_cast<std::uint64_t>(wall_nanoseconds() / 1'000'000'000); }
  std::chrono::nanoseconds monotonic() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch()) +
           std::chrono::nanoseconds(offset_.load());
  }

  void advance(std::chrono::nanoseconds by) { offset_ += by.count(); }
  void advance_seconds(std::uint64_t seconds) { advance(std::chrono::seconds(seconds)); }
  std::chrono::seconds moved() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds(offset_.load()));
  }

  // How many waits the worker has begun on its clock: a count that grew
  // means the worker went idle since it was last read.
  std::uint64_t waits() const { return waits_.load(); }

  // The clocks the account services and the worker take. `pacing_wait`
  // stands in for a command's wait on real time: it moves the offset and
  // goes on, as the wait would have ended.
  std::shared_ptr<const AccountClocks> account_clocks() {
    auto clocks = std::make_shared<AccountClocks>();
    clocks->worker = &worker_;
    clocks->pacing = &pacing_;
    clocks->wall = std::shared_ptr<const Clock>(std::shared_ptr<const Clock>(), &wall_);
    clocks->pacing_wait = [this](std::uint64_t seconds, const std::atomic<bool>& stop) {
      if (stop.load()) return false;
      advance_seconds(seconds);
      pacing_waits_ += seconds;
      return true;
    };
    return clocks;
  }
  std::uint64_t pacing_seconds_waited() const { return pacing_waits_.load(); }

 private:
  class Worker final : public WorkerClock {
   public:
    explicit Worker(RoadTime& time) : time_(time) {}
    std::optional<std::uint64_t> unix_seconds() const override { return time_.unix_seconds(); }
    std::chrono::nanoseconds monotonic() const override { return time_.monotonic(); }
    // Short real slices, so that a moved offset ends the wait at once.
    void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
              std::chrono::nanoseconds timeout) const override {
      ++time_.waits_;
      cv.wait_for(lock, std::min<std::chrono::nanoseconds>(timeout, std::chrono::milliseconds(2)));
    }

   private:
    RoadTime& time_;
  };
  class Pacing final : public PacingClock {
   public:
    explicit Pacing(const RoadTime& time) : time_(time) {}
    std::int64_t wall_nanoseconds() const override { return time_.wall_nanoseconds(); }
    MonoInstant monotonic() const override { return time_.monotonic(); }

   private:
    const RoadTime& time_;
  };
  class Wall final : public Clock {
   public:
    explicit Wall(const RoadTime& time) : time_(time) {}
    std::uint64_t now_unix_seconds() const override { return time_.unix_seconds(); }

   private:
    const RoadTime& time_;
  };

  std::atomic<std::int64_t> offset_{0};
  mutable std::atomic<std::uint64_t> waits_{0};
  std::atomic<std::uint64_t> pacing_waits_{0};
  Worker worker_{*this};
  Pacing pacing_{*this};
  Wall wall_{*this};
};

}  // namespace bw::testing
