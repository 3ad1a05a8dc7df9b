#pragma once
// The two clocks that send pacing reads once per operation: the wall clock,
// whose time is stored, and a monotonic clock for deadlines and windows,
// which are never stored. Injected, so that tests can move time.

#include <chrono>
#include <cstdint>

namespace bw {

// Nanoseconds on the monotonic clock; only differences mean anything.
using MonoInstant = std::chrono::nanoseconds;

class PacingClock {
 public:
  virtual ~PacingClock() = default;
  // Nanoseconds since 1970-01-01 00:00:00 UTC; negative before 1970.
  virtual std::int64_t wall_nanoseconds() const = 0;
  // Never goes backwards within a process.
  virtual MonoInstant monotonic() const = 0;
};

// CLOCK_REALTIME and CLOCK_MONOTONIC.
class SystemPacingClock final : public PacingClock {
 public:
  std::int64_t wall_nanoseconds() const override;
  MonoInstant monotonic() const override;
};

const PacingClock& system_pacing_clock();

}  // namespace bw
