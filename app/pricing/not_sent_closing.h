#pragma once
// Closing a listing execution that stopped before the marketplace write
// (prepared, claim started or server claim) with the service as not sent,
// then locally in its not-sent terminal state. A request already made is
// found again and recovered, never made twice; every new request is stored
// as pending before it is sent.
//
// A dispatch claim that was started but whose reply cannot be recovered is
// closed with a before-claim request once the service says it holds no
// claim or the permit has expired: no write is ever sent before the server
// claim is journaled.

#include <optional>
#include <string_view>

#include "app/pricing/retained_reply_recovery.h"
#include "core/listing/listing_execution.h"
#include "core/listing_update/dispatch_claim.h"
#include "core/pricing/not_sent_reason.h"
#include "core/pricing/pending.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/price_journal/execution/open_price_execution.h"

namespace bw {

// Crash points of the not-sent closing, for the crash tests.
namespace not_sent_fault {
// The before-claim request closing an unanswered dispatch claim is stored,
// not yet sent.
inline constexpr std::string_view kUnansweredClaimStored = "not_sent.unanswered_claim_stored";
// A not-sent reply is stored, its terminal not yet journaled.
inline constexpr std::string_view kCompleted = "not_sent.completed";
}  // namespace not_sent_fault

// The execution in its not-sent terminal state (unchanged when it already
// was), or LocalState when its state or the reason does not allow closing
// it here: from the provider claim on the write may have been sent.
RecoveryResult<OpenPriceExecution> close_execution_not_sent(ProfileHandle& handle,
                                                            RecoverySession& session,
                                                            std::string_view execution_id,
                                                            NotSentReason reason);

// Sends (or recovers the reply of) the not-sent request `not_sent` and
// records the terminal with its reply.
RecoveryResult<OpenPriceExecution> send_not_sent_request(
    ProfileHandle& handle, RecoverySession& session, std::string_view execution_id,
    const PreparedListingExecutionV2& authority, const Pending& not_sent,
    const std::optional<ListingDispatchClaim>& claim);

// The single retained not-sent request for the authority, pending or
// completed, before any claim (or after the claim `claim_id`); two are
// LocalState.
RecoveryResult<std::optional<Pending>> find_not_sent_before_claim(
    ProfileHandle& handle, const PreparedListingExecutionV2& authority);
RecoveryResult<std::optional<Pending>> find_not_sent_after_claim(
    ProfileHandle& handle, const PreparedListingExecutionV2& authority, std::string_view claim_id);

}  // namespace bw
