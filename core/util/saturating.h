#pragma once
// Time arithmetic of the protocols: sums and differences of unsigned 64-bit
// seconds stop at 0 and at 2^64 - 1 instead of wrapping. The stores date in
// signed seconds since 1970; their differences stop at 0 and at 2^63 - 1
// likewise, since no stored time lies before the epoch.

#include <cstdint>
#include <limits>

namespace bw {

inline constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

inline constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
  return a < b ? 0 : a - b;
}

inline constexpr std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  if (a <= b) return 0;
  // a > b: only a negative b can carry the difference past the top.
  if (b < 0 && a > std::numeric_limits<std::int64_t>::max() + b) return std::numeric_limits<std::int64_t>::max();
  return a - b;
}

}  // namespace bw
