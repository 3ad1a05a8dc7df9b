#pragma once
// Which old sealed segments the owner may remove.

#include <cstdint>
#include <span>

namespace bw {

// The highest segment number N such that segments 1..N may be gone, given
// that 1..`removed_through` already are, `newest` is the newest sealed
// segment (0 when none) and `needed` lists the segments that hold an
// execution an open reconciliation still names (an unresolved automation
// result or a pending operation). Removal goes oldest first, always keeps
// the newest segment (the live head is chained to it) and stops before the
// oldest needed segment. Returns `removed_through` when nothing more may go.
std::uint32_t highest_removable_segment(std::uint32_t removed_through, std::uint32_t newest,
                                        std::span<const std::uint32_t> needed);

}  // namespace bw
