#pragma once
// The version of a native profile. The row of bw_native_profile and the
// profile document it holds name the same number; every reader and writer
// of either takes it from here, and statements bind it rather than spell it.

#include <cstdint>

namespace bw {

inline constexpr std::uint32_t kProfileSchemaVersion = 2;
// A profile an earlier version kept: read only to be upgraded or cut over.
inline constexpr std::uint32_t kEarlierProfileSchemaVersion = 1;

}  // namespace bw
