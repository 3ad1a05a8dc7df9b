#pragma once
// Bringing a retained signed pricing request to a verified reply for the
// Review and the automatic cycle, each outcome worded for the owner. The
// request is never re-signed or sent under a new identity (see
// retained_reply_recovery.h); only the fact of success is used.

#include <string>

#include "app/pricing/retained_exchange.h"
#include "app/pricing/retained_reply_recovery.h"
#include "core/pricing/pending.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

inline constexpr std::string_view kRecoveryNeedsSession =
    "The exact connected account session is required to reconcile the retained request.";
inline constexpr std::string_view kListingUpdateUnresolved =
    "The retained Listing Update request remains unresolved.";

// `session` is null when the account session is not current: nothing is
// read or sent. On success the exact bytes of the verified reply.
PricingStepResult<std::string> recover_listing_update(ProfileHandle& handle,
                                                      RecoverySession* session,
                                                      const Pending& retained);

}  // namespace bw
