#pragma once
// What MRR answered to a listing write that did not apply the update, and
// the evidence object and digest that the attempt-not-applied stage carries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/protocol/pricing_failure.h"

namespace bw {

enum class AttemptOutcomeKind : std::uint8_t { Authentication = 0, Rejected = 1 };
enum class ReadbackAuthMode : std::uint8_t { Configured = 0, FreshReplacement = 1 };

std::string_view attempt_outcome_kind_text(AttemptOutcomeKind kind);
std::optional<AttemptOutcomeKind> parse_attempt_outcome_kind(std::string_view text);
std::string_view readback_auth_mode_text(ReadbackAuthMode mode);

struct ListingAttemptEvidence {
  AttemptOutcomeKind outcome_kind = AttemptOutcomeKind::Rejected;
  std::uint16_t provider_status = 0;
  std::optional<std::string> response_digest;  // 64 lowercase hex when present
  std::uint64_t returned_at = 0;

  friend bool operator==(const ListingAttemptEvidence&, const ListingAttemptEvidence&) = default;
};

// The digest text, or null.
Json response_digest_value(const ListingAttemptEvidence& evidence);

// Rejected: 200 with a digest, or 4xx other than 401, 403, 408, 429 with no
// digest or a lowercase hex one. Authentication: 401 or 403 without a digest.
// The return time is not looked at.
bool is_valid_listing_attempt_evidence(const ListingAttemptEvidence& evidence);

// The evidence when the four agree and the return time is not 0; nothing
// otherwise (an answer that does not prove the update was refused).
std::optional<ListingAttemptEvidence> classify_provider_attempt_response(
    AttemptOutcomeKind outcome_kind, std::uint16_t provider_status,
    std::optional<std::string> response_digest, std::uint64_t returned_at);

// The nine-member object that is digested under "attempt-not-applied-evidence".
Json attempt_not_applied_evidence_value(std::string_view execution_id, std::string_view claim_id,
                                        std::string_view permit_id,
                                        std::string_view listing_authority_digest,
                                        std::string_view body_digest,
                                        const ListingAttemptEvidence& evidence);

// The evidence digest. Mismatch for evidence that breaks the rule above (the
// return time is not checked here); Malformed when it cannot be digested.
PricingResult<std::string> build_attempt_not_applied_evidence(
    const ListingAttemptEvidence& evidence, std::string_view execution_id,
    std::string_view claim_id, std::string_view permit_id,
    std::string_view listing_authority_digest, std::string_view body_digest);

// True only when the payload's `evidence_digest` is a text equal to the
// digest of the evidence and the payload's five identifier texts (absent or
// non-text ones as ""). A digest that cannot be computed never matches.
bool check_attempt_evidence_digest(const Json& payload, const ListingAttemptEvidence& evidence);

// The evidence carried by a stage payload: `outcome_kind`, `provider_status`
// (at most 65535), `response_digest` (null for none) and `returned_at`,
// passed through classify_provider_attempt_response.
std::optional<ListingAttemptEvidence> read_attempt_evidence(const Json& payload);

}  // namespace bw
