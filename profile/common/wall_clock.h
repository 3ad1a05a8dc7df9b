#pragma once
// The wall clock with sub-second precision, injected where a step records
// when it happened or compares against a deadline.

#include <cstdint>
#include <optional>

namespace bw {

struct WallTime {
  std::uint64_t seconds = 0;      // since 1970-01-01 UTC
  std::uint32_t nanoseconds = 0;  // 0 to 999,999,999

  friend auto operator<=>(const WallTime&, const WallTime&) = default;
};

class WallClock {
 public:
  virtual ~WallClock() = default;
  // Nothing when the clock cannot be read or stands before 1970.
  virtual std::optional<WallTime> now() const = 0;
};

class SystemWallClock final : public WallClock {
 public:
  std::optional<WallTime> now() const override;
};

// Milliseconds since the epoch; nothing when they do not fit 64 bits.
std::optional<std::uint64_t> unix_milliseconds(const WallTime& time);

}  // namespace bw
