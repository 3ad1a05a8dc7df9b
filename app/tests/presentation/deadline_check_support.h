#pragma once
// Whether a clock still reads before a deadline, for the clock reading tests.

#include <cstdint>
#include <optional>

#include "app/common/clock_readings.h"

namespace bw {

inline bool is_before_deadline(const Clock& clock, std::optional<std::uint64_t> deadline) {
  if (!deadline) return false;
  const auto now = now_unix_seconds(clock);
  return now && *now < *deadline;
}

}  // namespace bw
