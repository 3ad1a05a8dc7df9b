/*
 * Holds the strings that requests and replies of a listing update are matched on. An operation
 * text is handed to the signing call and later compared with the operation of a retained request,
 * while typ and purpose texts are compared with members of a reply. The match is on the whole
 * text, so changing one also affects requests retained under the old value.
 */
#pragma once
// The fixed texts of the listing-update v2 stages: request operations, the
// `typ` of each signed reply, and the reply purposes.

#include <string_view>

namespace bw {

// Request operations.
inline constexpr std::string_view kOpChallenge = "pricing_challenge";
inline constexpr std::string_view kOpRecommend = "pricing_recommend";
inline constexpr std::string_view kOpPermit = "pricing_permit";
inline constexpr std::string_view kOpClaim = "pricing_claim";
inline constexpr std::string_view kOpNotSent = "pricing_not_sent";
inline constexpr std::string_view kOpSettle = "pricing_settle";
inline constexpr std::string_view kOpAttemptNotApplied = "pricing_attempt_not_applied";
inline constexpr std::string_view kOpObservedAfterUnknown = "pricing_observed_after_unknown";
inline constexpr std::string_view kOpRecover = "pricing_recover";
inline constexpr std::string_view kOpClaimRecover = "pricing_claim_recover";
// The text is built on "settlement", not on the "pricing_settle" operation it recovers. Deriving a
// recover name by appending "_recover" works for claim, attempt-not-applied and
// observed-after-unknown, but not here.
inline constexpr std::string_view kOpSettlementRecover = "pricing_settlement_recover";
inline constexpr std::string_view kOpAttemptNotAppliedRecover =
    "pricing_attempt_not_applied_recover";
inline constexpr std::string_view kOpObservedAfterUnknownRecover =
    "pricing_observed_after_unknown_recover";

// Reply `typ` texts.
inline constexpr std::string_view kTypChallenge = "brackenway_listing_update_challenge";
inline constexpr std::string_view kTypRecommendation = "brackenway_listing_update_recommendation";
inline constexpr std::string_view kTypPermit = "brackenway_listing_update_permit";
// Compared in verify_dispatch_claim_reply, together with the purpose of the same stage.
inline constexpr std::string_view kTypDispatchClaim = "brackenway_listing_update_dispatch_claim";
inline constexpr std::string_view kTypNotSent = "brackenway_listing_update_not_sent";
inline constexpr std::string_view kTypSettlement = "brackenway_listing_update_settlement";
inline constexpr std::string_view kTypAttemptNotApplied =
    "brackenway_listing_update_attempt_not_applied";
inline constexpr std::string_view kTypObservedAfterUnknown =
    "brackenway_listing_update_observed_after_unknown";
// This typ has no purpose constant of its own below.
inline constexpr std::string_view kTypListingTombstone =
    "brackenway_listing_update_recovery_tombstone";

// Reply purposes.
inline constexpr std::string_view kPurposeChallenge = "listing_update_challenge_only";
inline constexpr std::string_view kPurposeRecommendation = "exact_listing_update_recommendation";
inline constexpr std::string_view kPurposePermit = "exact_listing_authority_permit";
// Tested twice: when the claim reply is checked against its request, and again when it is matched
// to a prepared execution.
inline constexpr std::string_view kPurposeDispatchClaim = "single_provider_listing_dispatch_claim";
inline constexpr std::string_view kPurposeNotSent = "listing_execution_definitively_not_sent";
inline constexpr std::string_view kPurposeSettlement =
    "installation_authenticated_listing_readback_settlement";
inline constexpr std::string_view kPurposeAttemptNotApplied =
    "deterministic_provider_attempt_exact_unchanged_readback";
inline constexpr std::string_view kPurposeObservedAfterUnknown =
    "conservative_resolution_from_later_authenticated_readback";

// A not-sent request with this reason is one made after a claim, so check_listing_not_sent_reply
// then also requires the claim_id in the reply.
inline constexpr std::string_view kInterruptedReason =
    "interrupted_after_dispatch_claim_before_provider_post";

}  // namespace bw
