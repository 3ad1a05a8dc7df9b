#pragma once
// The signed single-rig Review: economics brought up to date, the premium
// scope opened, then a challenge and a recommendation, each stored in the
// profile before it is sent and completed with its verified reply, and the
// recommendation's audit rows written before the outcome is returned.
// Nothing here changes the marketplace listing.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/pricing/open_execution_reconciler.h"
#include "app/pricing/retained_exchange.h"
#include "app/pricing/review/pricing_account.h"
#include "app/pricing/review/review_context.h"
#include "app/pricing/review_apply_outcomes.h"
#include "core/util/clock.h"
#include "core/util/random.h"
#include "profile/operations/archive_space/journal_rotation.h"

namespace bw {

class JournalRotationRetry;

inline constexpr std::string_view kRetainedRecoveredSentence =
    "A retained signed pricing request was reconciled without authority. Run Review again.";
inline constexpr std::string_view kRecoveryGateClosedSentence =
    "An earlier provider or automatic pricing execution must be reconciled before the retained "
    "request can be recovered.";
inline constexpr std::string_view kEarlierWorkOpenSentence =
    "An earlier signed pricing or provider execution must be reconciled before a new Review.";
inline constexpr std::string_view kSavePricingControlsSentence = "Save pricing controls before Review.";
inline constexpr std::string_view kSaveScopeBoundsSentence =
    "Save an exact per-rig currency minimum and maximum before Review.";
inline constexpr std::string_view kRefreshRigSentence =
    "Refresh the signed listing, provider proof and controller for this rig before Review.";

// What the Review takes from the worker besides the profile.
struct ReviewEnvironment {
  // The rig's prepared context, and the session's client that recovers
  // retained requests; none: no Review is made.
  PricingSession* session = nullptr;
  OpenExecutionReconciler* reconcile = nullptr;  // none: nothing is reconciled first
  const Clock* clock = nullptr;
  RandomSource* random = nullptr;
  // When the live price journal is sealed into an archive segment; the
  // defaults everywhere but in tests.
  RotationThresholds rotation_thresholds;
  // Paces a failing rotation for the open profile; none: tried every time.
  JournalRotationRetry* rotation_retry = nullptr;
  // The binding a first Apply starts the price journal with; it lets the
  // rotation seal the exchanges of a profile whose visits only held.
  std::optional<NonceStoreBinding> journal_binding;
};

// The automatic cycle names the due rig and currency.
struct ReviewRigSelection {
  std::string rig_id;
  std::string currency;
};

// A message failure is one owner sentence; other failures are store
// failures or InvalidRequest (inconsistent stored state).
PricingStepResult<ReviewOutcome> run_signed_review(ProfileHandle& handle, const ReviewEnvironment& environment,
                                                   std::uint64_t expected_generation,
                                                   const std::optional<ReviewRigSelection>& rig,
                                                   const std::optional<std::string>& cycle_id);

// The manual Review: no rig, no cycle; a message failure becomes a Held
// outcome carrying the sentence with no request, rig or currency.
StorageResult<ReviewOutcome> review_single_rig(ProfileHandle& handle, const ReviewEnvironment& environment,
                                               std::uint64_t expected_generation);

// The controller's ReviewPrice road over one open profile: the manual
// Review, asked once per command. The handle and the environment's
// referents must outlive it.
class SingleRigReview final {
 public:
  SingleRigReview(ProfileHandle& handle, ReviewEnvironment environment)
      : handle_(handle), environment_(std::move(environment)) {}
  StorageResult<ReviewOutcome> review(std::uint64_t expected_generation) {
    return review_single_rig(handle_, environment_, expected_generation);
  }

 private:
  ProfileHandle& handle_;
  ReviewEnvironment environment_;
};

}  // namespace bw
