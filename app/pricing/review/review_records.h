#pragma once
// The profile rows every signed Review writes: the review row, stored with
// the exact recommendation request before it is sent, and the audit rows
// (reference, attempt, completed review) once its verified reply is back.
// Single-rig and shared Reviews write the same rows and differ only in the
// sentences they answer when a row cannot be written.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/pricing/retained_exchange.h"
#include "core/pricing/pending.h"
#include "core/protocol/verified_reply.h"
#include "core/util/clock.h"
#include "profile/documents/automation_policy.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

// What a Review tells the user when one of its rows cannot be written.
struct ReviewRecordTexts {
  std::string_view request_not_encoded;
  std::string_view request_not_stored;
  std::string_view identity_invalid;
  std::string_view reply_not_stored;
  std::string_view audit_invalid;
};

inline constexpr ReviewRecordTexts kSingleRigReviewTexts{
    "The exact review request could not be encoded.",
    "The exact review request could not be stored.",
    "The durable Review identity is invalid.",
    "The signed recommendation could not be stored.",
    "The Review audit record is invalid.",
};

// The service's verified recommendation with the review it completes.
struct SignedRecommendation {
  std::string review_id;
  VerifiedPricingReply reply;
};

PricingStepResult<std::uint64_t> review_store_generation(ProfileHandle& handle);

// Record times are whole seconds after 1970; a clock at 0 counts as unreadable.
PricingStepResult<std::uint64_t> review_wall_clock(const Clock& clock);

// The bytes with their digest, or `failure` when they cannot be stored.
PricingStepResult<DigestedDocument> digested_document(std::string_view bytes, std::string_view failure);

// Writes the review row for the signed recommendation request `recommend`
// under the saved policy and answers its review id; the caller sends the
// request only after this succeeds.
PricingStepResult<std::string> record_review_row(ProfileHandle& handle, const Clock& clock,
                                                 const AutomationPolicy& policy, const Pending& recommend,
                                                 const ReviewRecordTexts& texts);

// Writes the reference and attempt rows for the verified reply and completes
// the review row with it. The attempt keeps the decision kind: a price is
// completed, anything else is held.
Status<PricingStepFailure> record_review_audit(ProfileHandle& handle, const Clock& clock,
                                               const SignedRecommendation& signed_reply,
                                               const ReviewRecordTexts& texts);

}  // namespace bw
