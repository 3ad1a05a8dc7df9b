#pragma once
// What the phase builders share: the refusal, the listing execution behind
// an evaluated one, the stage request's acceptance, the server claim's JSON
// value and the comparisons of reply members.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/listing/listing_execution.h"
#include "core/pricing/pending.h"
#include "core/protocol/verified_reply.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/profile_error.h"

namespace bw::phase_build {

// The decoded listing execution of a listing-form execution; null otherwise.
const PreparedListingExecutionV2* listing_of(const OpenPriceExecution& execution);

// The request answers this stage of this execution: its operation, its
// binding to the execution and, with a reply, the reply's identity.
bool accepts_stage_request(const Pending& pending, std::string_view operation,
                           const PreparedListingExecutionV2& execution,
                           const VerifiedPricingReply* reply);

// The stored text of the pending record; nothing when it cannot be written.
std::optional<std::string> encoded_pending(const Pending& pending);

// The server claim phase's claim bytes (ServerClaim or RecoveredServerClaim)
// parsed as one JSON value; nothing when absent, of another payload or not
// JSON.
std::optional<Json> server_claim_value(const OpenPriceExecution& execution);

// The reply's execution_id, permit_id, listing_authority_digest and
// body_digest are texts equal to the execution's.
bool names_execution(const Json& reply, const PreparedListingExecutionV2& execution);

// The value's claim_id equals the claim's as JSON values, an absent member
// counting as null on either side.
bool same_claim_id(const Json& value, const Json& claim);

}  // namespace bw::phase_build
