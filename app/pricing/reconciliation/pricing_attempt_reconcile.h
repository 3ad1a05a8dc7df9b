#pragma once
// Finishing one interrupted listing price execution from the phase its
// journal reached, without ever writing the listing a second time: before
// the provider claim it is closed as not sent; from the provider claim on
// the listing is read back and the execution settled, closed as attempted
// not applied or as observed after an unknown outcome; a closing request
// already made is recovered, never made again.

#include <string_view>

#include "app/pricing/settling/listing_send_failure.h"
#include "app/pricing/settling/listing_settling.h"
#include "app/pricing/settling/marketplace_access.h"
#include "app/pricing/retained_reply_recovery.h"

namespace bw {

// The execution in a terminal state (unchanged when it already was one).
// LocalState when its phase cannot be finished here (an armed execution, a
// readback that proves nothing yet), Readback when the listing could not be
// read, Exchange when the service did not answer; everything written so far
// stays, and the next call goes on from there.
ListingSendResult<OpenPriceExecution> reconcile_pricing_attempt(ProfileHandle& handle, RecoverySession& session,
                                                                const MarketplaceAccess& access,
                                                                std::string_view execution_id, const StageIds& ids);

}  // namespace bw
