/*
 * Gives the phase builders their common checks and conversions: whether a request belongs to a
 * stage, what the server claim says, and whether a reply names the same execution. Nothing here
 * changes an execution; failure shows as false, null or an empty optional, which the builders turn
 * into their own refusal.
 */
#include "profile/price_journal/builders/builder_support.h"

#include "core/dispatch/reply_dispatch.h"
#include "core/listing_update/permit_authority.h"
#include "profile/price_journal/execution/evaluation_support.h"
#include "profile/price_journal/execution/open_price_execution.h"

namespace bw::phase_build {

const PreparedListingExecutionV2* listing_of(const OpenPriceExecution& execution) {
  return execution.is_listing() ? execution.listing.get() : nullptr;
}

bool accepts_stage_request(const Pending& pending, std::string_view operation,
                           const PreparedListingExecutionV2& execution,
                           const VerifiedPricingReply* reply) {
  // Without a reply the identity test is skipped: the claim start is built before any reply
  // exists.
  return pending_operation(pending) == operation && check_stage_binding(pending, execution) &&
         (reply == nullptr || matches_pending_identity(pending, *reply));
}

std::optional<std::string> encoded_pending(const Pending& pending) {
  auto text = encode_pending_pricing_record(pending);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

std::optional<Json> server_claim_value(const OpenPriceExecution& execution) {
  // Cells in `later` sit one below their phase index.
  const auto& cell = execution.later[phase_index(ExecutionPhase::ServerClaim) - 1];
  if (const auto* s = phase_payload<ServerClaimPayload>(cell)) return parse_record_bytes(s->claim);
  if (const auto* r = phase_payload<RecoveredServerClaimPayload>(cell)) {
    return parse_record_bytes(r->claim);
  }
  return std::nullopt;
}

bool names_execution(const Json& reply, const PreparedListingExecutionV2& execution) {
  return member_is_text(reply, "execution_id", execution.execution_id) &&
         member_is_text(reply, "permit_id", execution.permit_id) &&
         member_is_text(reply, "listing_authority_digest", execution.listing_authority_digest) &&
         member_is_text(reply, "body_digest", execution.listing_authority.body_digest);
}

bool same_claim_id(const Json& value, const Json& claim) {
  // Two values that both lack claim_id compare equal, so a caller that needs a real id has to test
  // for it separately, as build_attempted_not_applied does.
  return member_or_null(value, "claim_id") == member_or_null(claim, "claim_id");
}

}  // namespace bw::phase_build
