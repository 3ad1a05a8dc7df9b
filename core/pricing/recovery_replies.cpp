/*
 * Decides whether a reply settles a recovery request. The recovery is first matched to the
 * original by binding, request id and digest; only then is the reply read and its `typ` used to
 * choose a path. A tombstone, a signed denial saying that the original was not recorded, is
 * checked here in full. Any other reply is verified as an answer to the original request itself. A
 * failed check returns an error, so a VerifiedPricingReply comes out only when a whole path has
 * passed.
 */
#include "core/pricing/recovery_replies.h"

#include <limits>
#include <optional>
#include <utility>

#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/protocol/json_members.h"
#include "core/pricing/binding_json.h"
#include "core/pricing/reply_verification.h"
#include "core/protocol/value_signature.h"

namespace bw {
namespace {

using Failure = PricingFailure;

using json_members::member_or_null;
using json_members::text_is;

// "pricing_recover" is left out, so a tombstone for a recovery of a recovery is refused.
bool is_recoverable_pricing_operation(std::string_view operation) {
  return operation == "pricing_permit" || operation == "pricing_challenge" ||
         operation == "pricing_recommend";
}

PricingResult<VerifiedPricingReply> verify_pricing_tombstone(const Pending& recover,
                                                             const Pending& original,
                                                             std::string_view reply_text,
                                                             Json read_value,
                                                             const TrustedKeySet& keys) {
  // The text is read a second time under the strict rules, and the checks below run on this
  // reading. The value returned is read_value, the caller's earlier reading.
  auto strict = parse_strict_json(reply_text);
  if (!strict) return Err{Failure::Malformed};
  const Json& reply = *strict;

  // The tombstone is accepted only for the very record the recovery carried.
  auto original_value = pending_to_value(original);
  if (!original_value) return Err{Failure::Malformed};
  const Json* carried = find_member(member_or_null(recover.request, "payload"), "original_pending");
  // Compares the whole value forms, so a record that shares the original's id but differs
  // elsewhere is refused.
  if (carried == nullptr || !json_equal(*carried, *original_value)) return Err{Failure::Mismatch};
  if (!is_recoverable_pricing_operation(pending_operation(original))) {
    return Err{Failure::Mismatch};
  }

  // The key id is read before the signature is verified because it selects the key. A missing id
  // is a Mismatch, an id not found in the key set a Signature failure.
  const std::string* key_id = text_member(reply, "signing_key_id");
  if (key_id == nullptr) return Err{Failure::Mismatch};
  auto key = find_verification_key(keys, *key_id);
  if (!key) return Err{Failure::Signature};
  BW_TRY_STATUS(verify_value_signature(reply, *key));

  const Json binding = pricing_binding_to_value(original.binding);
  // The list has to contain the names that pricing_binding_to_value produces. A binding member
  // added there but not here would leave no tombstone able to pass both this check and the loop
  // below.
  if (!has_exact_members(reply, {"schema_version", "protocol", "typ", "issuer", "audience",
                                 "product_id", "request_id", "request_intent",
                                 "original_operation", "account_id", "client_id", "session_id",
                                 "activation_epoch", "startup_nonce", "grant_id", "provider",
                                 "provider_userid", "rig_id", "generation", "proof_id",
                                 "premium_id", "context_id", "observation_digest",
                                 "policy_digest", "currency", "issued_at", "expires_at",
                                 "decision", "reason", "signing_key_id", "signature"})) {
    return Err{Failure::Mismatch};
  }
  // Comparing optionals lets a missing schema_version fail together with a wrong one, as an empty
  // optional never equals 2.
  if (u64_member(reply, "schema_version") != std::optional<std::uint64_t>(2) ||
      !text_is(reply, "protocol", kPricingProtocol) || !text_is(reply, "issuer", kServiceIssuer) ||
      !text_is(reply, "audience", kServiceAudience) ||
      !text_is(reply, "product_id", kServiceProductId)) {
    return Err{Failure::Mismatch};
  }
  // Id, digest and operation are those of the original, not of the recovery request that fetched
  // this answer.
  if (!text_is(reply, "request_id", pending_request_id(original))) return Err{Failure::Mismatch};
  BW_TRY(auto intent, pending_request_digest(original));
  if (!text_is(reply, "request_intent", intent)) return Err{Failure::Mismatch};
  if (!text_is(reply, "original_operation", pending_operation(original))) {
    return Err{Failure::Mismatch};
  }
  if (!text_is(reply, "decision", "denied") ||
      !text_is(reply, "reason", kOriginalNotRecordedReason)) {
    return Err{Failure::Mismatch};
  }
  // Walks the binding's members rather than the reply's, so each of them must be present in the
  // reply with an equal value.
  for (const auto& [name, value] : binding.items()) {
    if (!member_equal(reply, binding, name)) return Err{Failure::Mismatch};
  }
  auto issued_at = u64_member(reply, "issued_at");
  auto expires_at = u64_member(reply, "expires_at");
  if (!issued_at || !expires_at) return Err{Failure::Mismatch};
  // The maximum is ruled out first because adding 1 would wrap to 0. The expiry must be exactly
  // one above the issue time: 1000 needs 1001, and 1000 or 1002 gives TimeWindow. No clock is
  // consulted.
  if (*issued_at == std::numeric_limits<std::uint64_t>::max() || *expires_at != *issued_at + 1) {
    return Err{Failure::TimeWindow};
  }
  return new_verified_pricing_reply(reply_text, std::move(read_value));
}

}  // namespace

VerifiedPricingReply new_verified_pricing_reply(std::string_view reply_text, Json value) {
  // The text is copied into the result, so the result does not depend on the buffer behind
  // reply_text.
  return VerifiedPricingReply{std::string(reply_text), std::move(value), false};
}

PricingResult<VerifiedPricingReply> verify_pricing_recovery_reply(const Pending& recover,
                                                                  const Pending& original,
                                                                  std::string_view reply_text,
                                                                  const TrustedKeySet& keys) {
  // The recovery must name the original before its answer is read at all.
  if (recover.listing_protocol || original.listing_protocol) return Err{Failure::Mismatch};
  if (pending_operation(recover) != "pricing_recover") return Err{Failure::Mismatch};
  // The recovery runs under the original's binding, so a difference here means that the two
  // records do not belong together.
  if (!(recover.binding == original.binding)) return Err{Failure::Mismatch};
  const Json& payload = member_or_null(recover.request, "payload");
  if (!text_is(payload, "original_request_id", pending_request_id(original))) {
    return Err{Failure::Mismatch};
  }
  BW_TRY(auto intent, pending_request_digest(original));
  if (!text_is(payload, "original_intent", intent)) return Err{Failure::Mismatch};

  // Bounded before it is read, as every other reply.
  if (reply_text.size() > kMaxPricingReplyBytes) return Err{Failure::TooLarge};
  // This reading only chooses the path; nothing in it has been verified yet.
  auto parsed = parse_bounded_json(reply_text);
  if (!parsed) return Err{Failure::Malformed};
  // A missing or different `typ` also lands here. The reply is then checked against the original,
  // not the recovery, because it has to answer the original request.
  if (!text_is(*parsed, "typ", kPricingRecoveryTombstoneTyp)) {
    return verify_pricing_protocol_reply(original, reply_text, keys, false, 0);
  }
  return verify_pricing_tombstone(recover, original, reply_text, std::move(*parsed), keys);
}

}  // namespace bw
