#pragma once
// The validity window of a signed reply or receipt of the maker's service,
// checked against the desktop's clock. Times are whole seconds and the two
// clocks never agree exactly, so a reply issued up to five seconds "in the
// future" is accepted; the end of the window stays strict.

#include <cstdint>

#include "core/util/saturating.h"

namespace bw {

inline constexpr std::uint64_t kServiceClockAllowance = 5;

// issued_at <= now + 5 (saturating) and now < expires_at.
inline constexpr bool is_within_reply_window(std::uint64_t issued_at, std::uint64_t expires_at,
                                             std::uint64_t now) {
  return issued_at <= saturating_add(now, kServiceClockAllowance) && now < expires_at;
}

}  // namespace bw
