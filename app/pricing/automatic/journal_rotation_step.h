#pragma once
// Before a fresh automatic cycle starts: when the live price journal is due
// for its rotation (no execution open, a quarter of a limit passed), the
// step rotates it instead and the cycle starts on a later step. The owner
// sees only that pause.

#include "app/pricing/retained_exchange.h"
#include "profile/handle/profile_handle.h"

namespace bw {

// True when the step rotated the journal (and so starts no cycle); a failed
// rotation is passed on and the cycle stays due.
PricingStepResult<bool> rotate_journal_when_due(ProfileHandle& handle);

}  // namespace bw
