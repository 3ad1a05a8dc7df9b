#pragma once
// The wall clock, injected wherever the current time is needed. The core's
// checks take the time as an argument; only callers above hold a Clock.

#include <cstdint>

namespace bw {

class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since 1970-01-01 UTC.
  virtual std::uint64_t now_unix_seconds() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::uint64_t now_unix_seconds() const override;
};

}  // namespace bw
