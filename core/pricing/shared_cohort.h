#pragma once
// Shared-rate cohorts: several rigs of one owner priced together. The cohort
// part of a shared challenge, of the signed reply to it (scope
// "ordered_shared_native_rate_v2", one quote per rig), and the reference that
// ties later listing-update stages to a shared recommendation.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/protocol/pricing_failure.h"

namespace bw {

struct Pending;

inline constexpr std::size_t kMinCohortMembers = 2;
inline constexpr std::size_t kMaxCohortMembers = 1000;
inline constexpr std::string_view kSharedNativeRateScope = "ordered_shared_native_rate_v2";
// The `purpose` of the service's shared-cohort recommendation, which tells
// it from a single rig's.
inline constexpr std::string_view kSharedCohortRecommendationPurpose = "shared_cohort_pricing_recommendation_v2";

// An object of exactly rig_id (decimal text, optional '+', not starting with
// 0, fits 64 bits), generation (integer >= 1), proof_id (opaque id), currency
// (a supported currency) and policy (a valid pricing policy).
bool is_valid_cohort_member(const Json& member);

// The cohort part of a 10-member "pricing_challenge" payload: 2 to 1000 valid
// members in strictly ascending numeric rig order, all in the payload's
// currency, the requesting rig among them with its own generation, proof and
// policy, and cohort_digest the "shared-cohort-scope" digest of the list.
bool is_valid_shared_challenge_request(const Json& payload);

// The cohort part of a signed shared-cohort reply, checked against the
// binding of the record it answers; true only when the binding's own rig is
// in the cohort with matching values.
bool is_valid_shared_native_rate(const Json& reply, const Pending& pending);

// True when some element of `members` has the binding's rig_id, generation,
// proof_id and currency and a policy whose "policy" digest is the binding's
// policy_digest. False for a non-array or empty list.
bool any_member_matches_binding(const Json& members, const Pending& pending);

struct SharedPricingReference {
  std::string recommendation_id;
  std::string recommendation_digest;
  std::string cohort_digest;

  friend bool operator==(const SharedPricingReference&, const SharedPricingReference&) = default;
};

// Copies of the three texts when the id is opaque and both digests are
// 64 lowercase hex; Mismatch otherwise.
PricingResult<SharedPricingReference> make_shared_pricing_reference(
    std::string_view recommendation_id, std::string_view recommendation_digest,
    std::string_view cohort_digest);

// An object of exactly the three members: recommendation_id an opaque id,
// the two digests 64 lowercase hex.
bool is_valid_shared_pricing_reference(const Json& value);

// The reference a listing-update record carries (challenge payload, or the
// challenge / recommendation its expectation holds); nothing when it has none
// or it is not an object of exactly three strings. Formats are not examined.
std::optional<SharedPricingReference> read_shared_pricing_reference(const Pending& pending);

}  // namespace bw
