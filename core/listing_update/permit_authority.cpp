/*
 * Reads the listing authority out of a permit and ties retained stage records to the prepared
 * execution they serve. parse_permit_listing_authority decodes the authority and derives the
 * digest, provider body and first rig from it again, so the permit passes only if its own copies
 * agree. check_closing_replies runs that parse after both reply windows hold. The record checks
 * compare bindings, ids and digests and answer with a plain bool, so a digest that cannot be
 * computed counts as no match.
 */
#include "core/listing_update/permit_authority.h"

#include <limits>
#include <string>
#include <utility>

#include "core/json/canonical_json.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/listing/listing_change.h"
#include "core/protocol/json_members.h"
#include "core/listing_update/stage_names.h"
#include "core/protocol/binding_checks.h"

namespace bw {
namespace {

using Failure = PricingFailure;
using json_members::member_or_null;

const Json& request_payload(const Pending& record) {
  return member_or_null(record.request, "payload");
}

const Json& expected_member(const Pending& record, std::string_view name) {
  return member_or_null(record.expected, name);
}

}  // namespace

PricingResult<ClosingReplies> check_closing_replies(const Binding& binding,
                                                    const VerifiedPricingReply& permit,
                                                    const VerifiedPricingReply& dispatch_claim,
                                                    std::uint64_t now) {
  BW_TRY(auto permit_body, check_reply_window(permit, kTypPermit, binding, now, false));
  BW_TRY(auto claim_body, check_reply_window(dispatch_claim, kTypDispatchClaim, binding, now, false));
  // The authority is parsed from the body the window check returned, so a permit that fails its
  // window is never decoded.
  BW_TRY(auto authority, parse_permit_listing_authority(permit_body));
  return ClosingReplies{std::move(permit_body), std::move(claim_body),
                        std::move(authority)};
}

// The order matters: the authority is decoded first, and each later comparison uses a value
// derived from it rather than two members of the permit against each other.
PricingResult<PreparedListingAuthorityV2> parse_permit_listing_authority(const Json& permit) {
  if (!json_members::text_is(permit, "decision", "permit")) return Err{Failure::Mismatch};
  if (!json_members::integer_is(permit, "uses", 1)) return Err{Failure::Mismatch};
  if (!json_members::integer_is(permit, "maximum_provider_posts", 1)) return Err{Failure::Mismatch};

  // The decoder takes text, so the member is written back to compact JSON first.
  auto authority_text = compact_json(member_or_null(permit, "listing_authority"));
  if (!authority_text) return Err{Failure::Malformed};
  // Whatever the reader's own kind, an authority that does not read is a
  // permit that does not match.
  auto authority = decode_listing_authority(*authority_text);
  if (!authority) return Err{Failure::Mismatch};

  auto digest = listing_authority_digest(*authority);
  if (!digest || !json_members::text_is(permit, "listing_authority_digest", *digest)) {
    return Err{Failure::Mismatch};
  }
  // The permit and its authority must end at the same moment; an expires_at that is missing or not
  // an unsigned integer is refused as well.
  auto expires_at = u64_member(permit, "expires_at");
  if (!expires_at || *expires_at != authority->authority_until) return Err{Failure::Mismatch};

  auto change = prepare_listing_update(*authority);
  if (!change) return Err{Failure::Mismatch};
  auto body = encode_mrr_rig_update_body(*change);
  if (!body) return Err{Failure::Mismatch};
  // Canonical encoding of the body as a JSON string refuses invalid UTF-8.
  if (!canonical_json_bytes(Json(*body))) return Err{Failure::Malformed};
  // This compares text, so a body with the same JSON values but other spacing or member order is
  // refused.
  if (!json_members::text_is(permit, "provider_body", *body)) return Err{Failure::Mismatch};

  auto parsed_body = parse_strict_json(*body);
  if (!parsed_body) return Err{Failure::Malformed};
  const Json& rigs = member_or_null(*parsed_body, "rigs");
  // front() below needs at least one element, so the array and empty tests must come first.
  if (!rigs.is_array() || rigs.empty()) return Err{Failure::Mismatch};
  if (!json_equal(rigs.front(), member_or_null(permit, "provider_item"))) {
    return Err{Failure::Mismatch};
  }
  return std::move(authority).value();
}

PricingResult<Json> expected_readback_value(const PreparedListingAuthorityV2& authority) {
  auto expected = expand_listing_authority(authority);
  if (!expected) return Err{PricingFailure::Mismatch};
  return listing_snapshot_to_value(*expected);
}

// With observed_at 100, time 99 gives true and time 100 gives false. With observed_at missing,
// time 100 gives true, so a caller that refuses on true also refuses an object it cannot date.
bool precedes_observed_at(const Json& object, std::uint64_t time) {
  const std::uint64_t observed_at =
      u64_member(object, "observed_at").value_or(std::numeric_limits<std::uint64_t>::max());
  return time < observed_at;
}

bool binding_matches_execution(const Pending& record,
                               const PreparedListingExecutionV2& execution) {
  return record.binding == execution.binding;
}

bool check_stage_binding(const Pending& record, const PreparedListingExecutionV2& execution) {
  if (!is_listing_update_pending(record) || !binding_matches_execution(record, execution)) {
    return false;
  }
  // Each stage accepted below must retain its permit under `expected`; the digest is compared
  // last, once the payload ids have matched.
  auto permit_digest = json_value_digest(expected_member(record, "permit"));
  if (!permit_digest) return false;

  const Json& payload = request_payload(record);
  const std::string_view operation = pending_operation(record);
  const bool ids_match =
      json_members::text_is(payload, "execution_id", execution.execution_id) &&
      json_members::text_is(payload, "listing_authority_digest", execution.listing_authority_digest);
  // Claim and not-sent payloads must also name the permit id. The three closing operations are
  // tied to the permit by the retained permit's digest alone.
  if (operation == kOpClaim || operation == kOpNotSent) {
    if (!ids_match || !json_members::text_is(payload, "permit_id", execution.permit_id)) {
      return false;
    }
  } else if (operation == kOpSettle || operation == kOpAttemptNotApplied ||
             operation == kOpObservedAfterUnknown) {
    if (!ids_match) return false;
  } else {
    // Any other operation is refused, permit included; permit records go through
    // pending_matches_prepared_execution.
    return false;
  }
  return *permit_digest == execution.permit_digest;
}

// A permit record retains the recommendation and not the permit, which is the reply to it. The tie
// therefore runs through the request id, the request digest and the recommendation digest.
bool pending_matches_prepared_execution(const Pending& record,
                                        const PreparedListingExecutionV2& execution) {
  if (!is_listing_update_pending(record)) return false;
  if (pending_operation(record) != kOpPermit) return false;
  if (!binding_matches_execution(record, execution)) return false;
  if (pending_request_id(record) != execution.permit_request_id) return false;
  auto request_digest = pending_request_digest(record);
  if (!request_digest || *request_digest != execution.permit_request_intent) return false;
  auto recommendation_digest = json_value_digest(expected_member(record, "recommendation"));
  return recommendation_digest && *recommendation_digest == execution.recommendation_digest;
}

}  // namespace bw
