#pragma once
// The latest second a signed 64-bit Unix time can hold: the ceiling the
// pricing steps check stored and computed times against before adding to them.
#include <cstdint>
#include <limits>

namespace bw {

inline constexpr std::int64_t kTimeMax = std::numeric_limits<std::int64_t>::max();

}  // namespace bw
