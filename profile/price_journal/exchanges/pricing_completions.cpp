/*
 * Turns a pending pricing request into a signed completion record, from a service reply or from an
 * expired listing observation. Both signing functions end in signed_completion, which ties the
 * receipt to the request by id and digest, signs the record and verifies it before returning it. A
 * retirement makes its refusals first, then writes one observation text that names both requests
 * and signs it once for each. Nothing here writes to the database.
 */
#include "profile/price_journal/exchanges/pricing_completions.h"

#include <string>

#include "core/dispatch/reply_dispatch.h"
#include "core/json/json_values.h"
#include "core/util/utf8.h"

namespace bw {
namespace {

// The record around `receipt`, signed and then verified as it will be stored.
ProfileResult<PricingCompleted> signed_completion(std::string_view domain, std::string receipt, const Pending& pending,
                                                  const Ed25519KeyPair& signing_key,
                                                  const InstallationVerifier& verifier) {
  auto intent = pending_request_digest(pending);
  if (!intent) return profile_binding();
  PricingCompleted completed;
  completed.domain = std::string(domain);
  completed.request_id = std::string(pending_request_id(pending));
  completed.intent = std::move(*intent);
  completed.receipt = std::move(receipt);
  // The record goes to the signer whole, so domain, request id, intent and receipt have to be set
  // before this call.
  auto signature = sign_pricing_completion(completed, signing_key);
  if (!signature) return profile_error(ProfileErrorKind::Corrupt);
  completed.signature = std::move(*signature);
  BW_TRY_STATUS(verify_pricing_completion(completed, pending, verifier));
  return completed;
}

// The two operations of a retirement: the original and its recovery.
bool is_retirement_pair(std::string_view original, std::string_view recovery) {
  // Direction counts: a recovery passed as the original matches neither pair.
  return (original == "pricing_settle" && recovery == "pricing_settlement_recover") ||
         (original == "pricing_observed_after_unknown" && recovery == "pricing_observed_after_unknown_recover");
}

}  // namespace

ProfileResult<std::uint64_t> pending_observed_at(const Pending& pending) {
  // The encoded text is dropped; encoding is only a test that the request is well formed before
  // its JSON is read.
  if (!encode_pending_pricing_record(pending)) return profile_binding();
  const Json* payload = find_member(pending.request, "payload");
  const auto observed_at = payload == nullptr ? std::nullopt : u64_member(*payload, "observed_at");
  if (!observed_at) return profile_binding();
  return *observed_at;
}

ProfileResult<PricingCompleted> sign_pricing_completion(const Pending& pending, const VerifiedPricingReply& reply,
                                                        const Ed25519KeyPair& signing_key,
                                                        const InstallationVerifier& verifier) {
  if (!matches_pending_identity(pending, reply)) return profile_binding();
  // signed_completion takes this digest again. Testing it here makes a request without one Binding
  // even when the reply text is also not UTF-8.
  if (!pending_request_digest(pending)) return profile_binding();
  if (!is_valid_utf8(reply.text)) return profile_error(ProfileErrorKind::Corrupt);
  return signed_completion(kPricingJournalCompletionDomain, reply.text, pending, signing_key, verifier);
}

ProfileResult<PricingCompleted> sign_retired_observation_completion(std::string_view observation_text,
                                                                    const Ed25519KeyPair& signing_key,
                                                                    const Pending& pending,
                                                                    const InstallationVerifier& verifier) {
  return signed_completion(kExpiredListingObservationDomain, std::string(observation_text), pending, signing_key,
                           verifier);
}

ProfileResult<std::pair<RetiredPair, RetiredPair>> retire_expired_listing_observation(
    const Pending& original, const Pending& recovery, std::uint64_t now, const Ed25519KeyPair& signing_key,
    const InstallationVerifier& verifier) {
  BW_TRY(auto observed_at, pending_observed_at(original));
  if (!is_listing_update_pending(original) || !is_listing_update_pending(recovery)) return profile_binding();
  if (!is_retirement_pair(pending_operation(original), pending_operation(recovery))) return profile_binding();
  if (!matches_recovery_of(recovery, original)) return profile_binding();
  // Times are unsigned, so the order test has to come before the subtraction: with observed_at
  // 1000 and now 900 the difference would wrap to a huge age and pass. An age of exactly
  // kMinRetirementAge is accepted.
  if (observed_at == 0 || observed_at >= now || now - observed_at < kMinRetirementAge) return profile_binding();

  auto original_intent = pending_request_digest(original);
  auto recovery_intent = pending_request_digest(recovery);
  if (!original_intent || !recovery_intent) return profile_binding();
  RetiredObservation observation;
  observation.original_request_id = std::string(pending_request_id(original));
  observation.original_intent = std::move(*original_intent);
  observation.recovery_request_id = std::string(pending_request_id(recovery));
  observation.recovery_intent = std::move(*recovery_intent);
  observation.observed_at = observed_at;
  observation.retired_at = now;
  BW_TRY(auto text, write_retired_observation_text(observation));

  // Both completions carry the same receipt text but each its own request id and intent. They are
  // signed before the pair is built, so a failure on the second returns neither.
  BW_TRY(auto first, sign_retired_observation_completion(text, signing_key, original, verifier));
  BW_TRY(auto second, sign_retired_observation_completion(text, signing_key, recovery, verifier));
  return std::pair<RetiredPair, RetiredPair>{RetiredPair{original, std::move(first)},
                                             RetiredPair{recovery, std::move(second)}};
}

}  // namespace bw
