#pragma once
// The one clock, injected wherever time is read or waited on: the wall
// clock, whose readings are stored and shown, the monotonic clock for
// deadlines and windows, which are never stored, and the wait of the loops
// that sleep until a deadline or a signal. Tests move it by hand.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace bw {

// Nanoseconds on the monotonic clock; only differences mean anything.
using MonoInstant = std::chrono::nanoseconds;

struct WallTime {
  std::uint64_t seconds = 0;      // since 1970-01-01 UTC
  std::uint32_t nanoseconds = 0;  // 0 to 999,999,999

  friend auto operator<=>(const WallTime&, const WallTime&) = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Nanoseconds since 1970-01-01 00:00:00 UTC; negative before 1970.
  virtual std::int64_t wall_nanoseconds() const = 0;
  // Never goes backwards within a process.
  virtual MonoInstant monotonic() const = 0;
  // Waits on `cv` (with `lock` held) for up to `timeout` of this clock's
  // time; may return early, so callers loop and look again.
  virtual void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    std::chrono::nanoseconds timeout) const = 0;

  // The wall clock read once, in the forms its users store.
  // Whole seconds, fractions dropped; 0 before 1970.
  std::uint64_t now_unix_seconds() const;
  // Whole seconds, fractions dropped; nothing before 1970.
  std::optional<std::uint64_t> unix_seconds() const;
  // Seconds and nanoseconds; nothing before 1970.
  std::optional<WallTime> wall_time() const;
};

// CLOCK_REALTIME, CLOCK_MONOTONIC and the condition variable's own wait.
class SystemClock final : public Clock {
 public:
  std::int64_t wall_nanoseconds() const override;
  MonoInstant monotonic() const override;
  void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
            std::chrono::nanoseconds timeout) const override;
};

const Clock& system_clock();

// Milliseconds since the epoch; nothing when they do not fit 64 bits.
std::optional<std::uint64_t> unix_milliseconds(const WallTime& time);

// The monotonic instant `after` from now, or none when the clock cannot
// represent it (a loop then waits without a deadline).
std::optional<MonoInstant> monotonic_deadline_after(const Clock& clock, std::chrono::nanoseconds after);

}  // namespace bw
