/*
 * Reads the system's real-time clock and turns a reading into whole milliseconds, giving nothing
 * rather than a wrapped number.
 */
#include "profile/common/wall_clock.h"

#include <time.h>

#include <limits>

namespace bw {

std::optional<WallTime> SystemWallClock::now() const {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0 || now.tv_nsec < 0) {
    return std::nullopt;
  }
  return WallTime{static_cast<std::uint64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)};
}

std::optional<std::uint64_t> unix_milliseconds(const WallTime& time) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t sub = time.nanoseconds / 1'000'000U;
  // For 1 s and 999,999,999 ns, sub is 999 and the result 1999. Testing by division keeps the
  // multiplication itself from overflowing.
  if (time.seconds > (kMax - sub) / 1000U) return std::nullopt;
  return time.seconds * 1000U + sub;
}

}  // namespace bw
