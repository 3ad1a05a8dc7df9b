/*
 * Checks the answer to a recover request using two retained records, the recover request and the
 * original it asks about. The records must first prove to belong together; only then is the reply
 * text parsed. A tombstone gets its own set of checks here, while any other reply is verified as
 * the answer to the original itself. Both paths check the signature and return a reply marked as
 * not checked at a time.
 */
#include "core/listing_update/listing_recovery.h"

#include <array>
#include <limits>
#include <string>

#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/listing_update/listing_reply_verification.h"
#include "core/protocol/json_members.h"
#include "core/listing_update/stage_names.h"
#include "core/pricing/reply_verification.h"
#include "core/protocol/binding_checks.h"
#include "core/protocol/value_signature.h"

namespace bw {
namespace {

using Failure = PricingFailure;
using json_members::member_or_null;
using json_members::text_is;

// The tombstone must have exactly these members, so a reply with one more or one fewer is refused
// and a new member has to be added here first. Keep the array size in step: a size larger than the
// list would leave empty names at the end.
constexpr std::array<std::string_view, 19> kTombstoneMembers = {
    "schema_version", "protocol", "typ", "issuer", "audience", "product_id", "account_id",
    "client_id", "session_id", "activation_epoch", "startup_nonce", "request_id",
    "request_intent", "issued_at", "expires_at", "decision", "reason", "signing_key_id",
    "signature"};

constexpr std::string_view kOriginalNotRecorded = "original_request_not_recorded";

// The stages that kOpRecover may ask about, and also the ones a tombstone may stand for.
bool is_first_stage(std::string_view operation) {
  return operation == kOpChallenge || operation == kOpRecommend || operation == kOpPermit;
}

// The recover request names the original; Mismatch or the digest's kind.
PricingStatus check_linkage(const Pending& recover, const Pending& original) {
  const std::string_view operation = pending_operation(recover);
  const std::string_view original_operation = pending_operation(original);
  const Json& payload = member_or_null(recover.request, "payload");
  const Json& original_payload = member_or_null(original.request, "payload");
  if (operation == kOpRecover) {
    if (!is_first_stage(original_operation)) return Err{Failure::Mismatch};
    if (!text_is(payload, "original_request_id", pending_request_id(original))) {
      return Err{Failure::Mismatch};
    }
    // The digest is computed from the retained original, so matching the request id is not enough:
    // the recover request must also name the same content. If the digest cannot be computed, its
    // own failure kind is returned.
    BW_TRY(auto digest, pending_request_digest(original));
    if (!text_is(payload, "original_intent", digest)) return Err{Failure::Mismatch};
    return Ok<Failure>();
  }
  // A claim is named by its execution_id and request digest; unlike the branch above, no request
  // id is compared.
  if (operation == kOpClaimRecover) {
    if (original_operation != kOpClaim) return Err{Failure::Mismatch};
    if (!json_members::members_equal({"execution_id"}, payload, original_payload)) {
      return Err{Failure::Mismatch};
    }
    BW_TRY(auto digest, pending_request_digest(original));
    if (!text_is(payload, "request_digest", digest)) return Err{Failure::Mismatch};
    return Ok<Failure>();
  }
  // Stays empty for an operation outside these three, and the empty test below then refuses it,
  // even if the original's operation were an empty text as well.
  std::string_view recovers;
  if (operation == kOpSettlementRecover) recovers = kOpSettle;
  if (operation == kOpAttemptNotAppliedRecover) recovers = kOpAttemptNotApplied;
  if (operation == kOpObservedAfterUnknownRecover) recovers = kOpObservedAfterUnknown;
  if (recovers.empty() || original_operation != recovers) return Err{Failure::Mismatch};
  if (!json_members::members_equal({"execution_id", "claim_id"}, payload, original_payload)) {
    return Err{Failure::Mismatch};
  }
  return Ok<Failure>();
}

PricingResult<VerifiedPricingReply> verify_tombstone(const Pending& recover,
                                                     const Pending& original,
                                                     std::string_view reply_text, Json reply,
                                                     const TrustedKeySet& keys) {
  // Recovery of a claim or of a closing stage cannot be answered with a tombstone, whatever the
  // reply says.
  if (pending_operation(recover) != kOpRecover || !is_first_stage(pending_operation(original))) {
    return Err{Failure::Mismatch};
  }
  if (!json_members::has_exact_member_list(reply, kTombstoneMembers)) return Err{Failure::Mismatch};
  if (!json_members::integer_is(reply, "schema_version", 2) ||
      !text_is(reply, "protocol", kListingUpdateProtocol) ||
      !text_is(reply, "issuer", kServiceIssuer) || !text_is(reply, "audience", kServiceAudience) ||
      !text_is(reply, "product_id", kServiceProductId)) {
    return Err{Failure::Mismatch};
  }
  // Binding, request id and intent are compared with the original, not with the recover request,
  // because the tombstone speaks about the original.
  if (!binding_matches_reply(original.binding, reply)) return Err{Failure::Mismatch};
  if (!text_is(reply, "request_id", pending_request_id(original))) return Err{Failure::Mismatch};
  BW_TRY(auto digest, pending_request_digest(original));
  if (!text_is(reply, "request_intent", digest)) return Err{Failure::Mismatch};
  if (!text_is(reply, "decision", "denied") || !text_is(reply, "reason", kOriginalNotRecorded)) {
    return Err{Failure::Mismatch};
  }
  BW_TRY_STATUS(verify_keyed_value_signature(reply, keys));
  auto issued_at = u64_member(reply, "issued_at");
  auto expires_at = u64_member(reply, "expires_at");
  auto recover_issued_at = u64_member(recover.request, "issued_at");
  if (!issued_at || !expires_at || !recover_issued_at) return Err{Failure::Mismatch};
  // A tombstone lasts exactly one second: issued_at 1000 needs expires_at 1001. The maximum is
  // ruled out first because adding 1 to it would wrap to 0 and let an expires_at of 0 match.
  if (*issued_at == std::numeric_limits<std::uint64_t>::max() || *expires_at != *issued_at + 1) {
    return Err{Failure::TimeWindow};
  }
  // The issue time may precede the recover request by the skew at most. The subtraction is
  // unsigned, so a request time not above the skew gives 0 instead of wrapping to a huge bound.
  const std::uint64_t earliest = *recover_issued_at > kListingReplySkewSeconds
                                     ? *recover_issued_at - kListingReplySkewSeconds
                                     : 0;
  if (*issued_at < earliest) return Err{Failure::TimeWindow};
  return VerifiedPricingReply{std::string(reply_text), std::move(reply), false};
}

}  // namespace

PricingResult<VerifiedPricingReply> verify_listing_update_recovery(const Pending& recover,
                                                                   const Pending& original,
                                                                   std::string_view reply_text,
                                                                   const TrustedKeySet& keys) {
  if (!is_listing_update_pending(recover) || !is_listing_update_pending(original)) {
    return Err{Failure::Mismatch};
  }
  // Later checks compare the reply with the original's binding alone, so the two records must
  // agree on it here.
  if (!(recover.binding == original.binding)) return Err{Failure::Mismatch};
  BW_TRY_STATUS(check_linkage(recover, original));
  if (reply_text.size() > kMaxPricingReplyBytes) return Err{Failure::TooLarge};
  auto parsed = parse_strict_json(reply_text);
  if (!parsed) return Err{Failure::Malformed};
  // The typ is read before the signature is checked, but it only picks the path, and each path
  // verifies the signature itself. Passing false and 0 leaves out the comparisons with the current
  // time, so a reply that has since expired can still be recovered.
  if (!text_is(*parsed, "typ", kTypListingTombstone)) {
    BW_TRY(auto verified, verify_listing_update_reply(original, reply_text, keys, false, 0));
    if (!matches_listing_update_identity(original, verified.value)) {
      return Err{Failure::Mismatch};
    }
    return verified;
  }
  return verify_tombstone(recover, original, reply_text, std::move(*parsed), keys);
}

}  // namespace bw
