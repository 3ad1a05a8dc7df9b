#include "app/common/clock_readings.h"

#include <limits>

namespace bw {

std::optional<std::uint64_t> now_unix_seconds(const Clock& clock) {
  const std::uint64_t now = clock.now_unix_seconds();
  if (now == 0) return std::nullopt;  // the epoch itself, or a clamped earlier reading
  return now;
}

std::optional<std::uint64_t> deadline_after(const Clock& clock, std::uint64_t seconds) {
  const auto now = now_unix_seconds(clock);
  if (!now || seconds > std::numeric_limits<std::uint64_t>::max() - *now) return std::nullopt;
  return *now + seconds;
}

}  // namespace bw
