#pragma once
// Time arithmetic of the protocols: sums and differences of unsigned 64-bit
// seconds stop at 0 and at 2^64 - 1 instead of wrapping.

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

}  // namespace bw
