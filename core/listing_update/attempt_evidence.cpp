/*
 * Decides which provider responses count as evidence that an attempt was not applied, and ties
 * that evidence to the attempt's ids through a digest. A payload is read into typed fields and
 * then goes through the same classification as a fresh response, so both obey one set of status
 * rules. The digest is built from one JSON value for writing and for checking alike, which keeps
 * the two comparable.
 */
#include "core/listing_update/attempt_evidence.h"

#include <limits>
#include <utility>

#include "core/json/json_values.h"
#include "core/listing/listing_digest.h"
#include "core/protocol/json_members.h"
#include "core/util/hex.h"

namespace bw {

std::string_view attempt_outcome_kind_text(AttemptOutcomeKind kind) {
  return kind == AttemptOutcomeKind::Rejected ? "rejected" : "authentication";
}

// Exact, case-sensitive inverse of attempt_outcome_kind_text; other texts give nothing, not a
// default kind.
std::optional<AttemptOutcomeKind> parse_attempt_outcome_kind(std::string_view text) {
  if (text == "rejected") return AttemptOutcomeKind::Rejected;
  if (text == "authentication") return AttemptOutcomeKind::Authentication;
  return std::nullopt;
}

std::string_view readback_auth_mode_text(ReadbackAuthMode mode) {
  return mode == ReadbackAuthMode::FreshReplacement ? "fresh_replacement" : "configured";
}

// An absent digest becomes an explicit null, so the evidence value has the same members whether or
// not a digest was taken.
Json response_digest_value(const ListingAttemptEvidence& evidence) {
  return evidence.response_digest ? Json(*evidence.response_digest) : Json(nullptr);
}

// Authentication evidence is 401 or 403 without a digest. Rejected evidence is 200 with a digest,
// or another 4xx with or without one. Thus Rejected with 404 and no digest passes, while Rejected
// with 200 and no digest, or with 500, does not.
bool is_valid_listing_attempt_evidence(const ListingAttemptEvidence& evidence) {
  const auto status = evidence.provider_status;
  // False for an absent digest as well as a malformed one, so a rule where the digest is optional
  // must test for absence separately.
  const bool digest_ok = evidence.response_digest && is_digest_text(*evidence.response_digest);
  if (evidence.outcome_kind == AttemptOutcomeKind::Authentication) {
    return (status == 401 || status == 403) && !evidence.response_digest;
  }
  if (status == 200) return digest_ok;
  if (status >= 400 && status <= 499) {
    // 401 and 403 belong to the Authentication kind; 408 and 429 are accepted under neither kind.
    if (status == 401 || status == 403 || status == 408 || status == 429) return false;
    return !evidence.response_digest || digest_ok;
  }
  return false;
}

std::optional<ListingAttemptEvidence> classify_provider_attempt_response(
    AttemptOutcomeKind outcome_kind, std::uint16_t provider_status,
    std::optional<std::string> response_digest, std::uint64_t returned_at) {
  ListingAttemptEvidence evidence{outcome_kind, provider_status, std::move(response_digest),
                                  returned_at};
  // The return time is tested here because is_valid_listing_attempt_evidence does not look at it;
  // zero is refused as no time.
  if (returned_at == 0 || !is_valid_listing_attempt_evidence(evidence)) return std::nullopt;
  return evidence;
}

// Member names and value types here are part of what is digested, so changing one makes digests
// already stored stop matching.
Json attempt_not_applied_evidence_value(std::string_view execution_id, std::string_view claim_id,
                                        std::string_view permit_id,
                                        std::string_view listing_authority_digest,
                                        std::string_view body_digest,
                                        const ListingAttemptEvidence& evidence) {
  Json value = Json::object();
  value["execution_id"] = std::string(execution_id);
  value["claim_id"] = std::string(claim_id);
  value["permit_id"] = std::string(permit_id);
  value["listing_authority_digest"] = std::string(listing_authority_digest);
  value["body_digest"] = std::string(body_digest);
  value["outcome_kind"] = std::string(attempt_outcome_kind_text(evidence.outcome_kind));
  value["provider_status"] = static_cast<std::uint64_t>(evidence.provider_status);
  value["response_digest"] = response_digest_value(evidence);
  value["returned_at"] = evidence.returned_at;
  return value;
}

PricingResult<std::string> build_attempt_not_applied_evidence(
    const ListingAttemptEvidence& evidence, std::string_view execution_id,
    std::string_view claim_id, std::string_view permit_id,
    std::string_view listing_authority_digest, std::string_view body_digest) {
  // Evidence that breaks the status rules gets no digest at all; the ids are taken as given.
  if (!is_valid_listing_attempt_evidence(evidence)) return Err{PricingFailure::Mismatch};
  return listing_update_digest(kAttemptEvidenceDomain,
                               attempt_not_applied_evidence_value(
                                   execution_id, claim_id, permit_id, listing_authority_digest,
                                   body_digest, evidence));
}

// Ids and body digest come from the payload, but outcome, status, response digest and time come
// from `evidence`. The stored digest therefore has to fit both together. The status rules are not
// applied here.
bool check_attempt_evidence_digest(const Json& payload, const ListingAttemptEvidence& evidence) {
  using json_members::text_or_empty;
  const Json value = attempt_not_applied_evidence_value(
      text_or_empty(payload, "execution_id"), text_or_empty(payload, "claim_id"),
      text_or_empty(payload, "permit_id"), text_or_empty(payload, "listing_authority_digest"),
      text_or_empty(payload, "body_digest"), evidence);
  auto digest = listing_update_digest(kAttemptEvidenceDomain, value);
  // A digest that cannot be formed proves nothing, whatever the payload holds.
  if (!digest) return false;
  return json_members::text_is(payload, "evidence_digest", *digest);
}

std::optional<ListingAttemptEvidence> read_attempt_evidence(const Json& payload) {
  const std::string* kind_text = text_member(payload, "outcome_kind");
  if (kind_text == nullptr) return std::nullopt;
  auto kind = parse_attempt_outcome_kind(*kind_text);
  if (!kind) return std::nullopt;
  auto status = u64_member(payload, "provider_status");
  // The range is tested before narrowing: 65936 would otherwise wrap to 400 and pass as a
  // rejection.
  if (!status || *status > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  std::optional<std::string> digest;
  const Json& digest_value = json_members::member_or_null(payload, "response_digest");
  if (digest_value.is_string()) {
    digest = digest_value.get<std::string>();
  } else if (!digest_value.is_null()) {
    // Null means no digest was taken; a number, object or other kind is refused, not treated as
    // absent.
    return std::nullopt;
  }
  auto returned_at = u64_member(payload, "returned_at");
  if (!returned_at) return std::nullopt;
  // Going through the classifier means a stored payload with a forbidden status or a zero time
  // yields nothing, just as a fresh response would.
  return classify_provider_attempt_response(*kind, static_cast<std::uint16_t>(*status),
                                            std::move(digest), *returned_at);
}

}  // namespace bw
