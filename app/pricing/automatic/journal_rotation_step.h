#pragma once
// Before a fresh automatic cycle starts, and before a manual Review's first
// pricing request: when the live price journal is due for its rotation (no
// execution open, a quarter of a limit passed), it is rotated first. A cycle
// then starts on a later step; the owner sees only that pause.

#include "app/pricing/retained_exchange.h"
#include "profile/handle/profile_handle.h"
#include "profile/operations/archive_space/journal_rotation.h"

namespace bw {

// True when the step rotated the journal (and so starts no cycle); a failed
// rotation is passed on and the cycle stays due.
PricingStepResult<bool> rotate_journal_when_due(ProfileHandle& handle,
                                                const RotationThresholds& thresholds = RotationThresholds{});

}  // namespace bw
