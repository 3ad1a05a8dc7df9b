#pragma once
// The signed Review of a shared-rate cohort: when the due rig shares one
// fresh provider observation and an alike listing with other rigs of the
// saved policy in the cycle currency, one premium scope, one challenge and
// one recommendation cover all of them, bound by the cohort digest; the
// service answers with one common rate. Otherwise there is no cohort and the
// cycle reviews the rig alone. Runs only inside an automatic cycle step.

#include <cstdint>
#include <optional>
#include <string>

#include "app/pricing/retained_exchange.h"
#include "app/pricing/review/pricing_account.h"
#include "app/pricing/review_apply_outcomes.h"
#include "core/listing/listing_snapshot.h"
#include "core/util/clock.h"
#include "core/util/random.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

inline constexpr std::string_view kSharedNeedsAdmissionText =
    "Every shared-rate rig needs one complete fresh signed admission before pricing.";
inline constexpr std::string_view kSharedObservationApartText =
    "The selected shared-rate rigs do not share one complete fresh observation.";
inline constexpr std::string_view kSharedCohortInvalidText = "The shared-rate cohort is invalid.";
inline constexpr std::string_view kSaveControlsForAutomaticText = "Save pricing controls before automatic pricing.";

// The preparation reasons that only leave a rig out of the cohort: its
// listing has no price entry for the currency, or that entry is disabled.
inline constexpr std::uint8_t kNoPriceEntryReason = 5;
inline constexpr std::uint8_t kPriceEntryDisabledReason = 6;

struct SharedReviewEnvironment {
  // Each rig's context, the held listing snapshot it was prepared from (a
  // rig without one is not admitted) and why a context could not be
  // prepared (the active grant's preparation reason); none: no cohort.
  PricingSession* session = nullptr;
  const Clock* clock = nullptr;
  RandomSource* random = nullptr;
};

// None: no cohort, nothing was sent or written. A message failure is one
// owner sentence naming the shared case; other failures are store failures,
// a stale generation or pending work (Conflict), or InvalidRequest.
PricingStepResult<std::optional<ReviewOutcome>> run_shared_review(ProfileHandle& handle,
                                                                  const SharedReviewEnvironment& environment,
                                                                  std::uint64_t expected_generation,
                                                                  const std::string& due_rig,
                                                                  const std::string& currency,
                                                                  const std::optional<std::string>& cycle_id);

}  // namespace bw
