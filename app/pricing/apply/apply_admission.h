#pragma once
// Whether a signed Review may still authorize a price change, re-established
// from stored data and fresh checks before anything is signed or sent: the
// profile did not move under the command, no earlier execution is open, the
// saved controls and the synchronized economics are those the Review was
// made under, the signed recommendation still verifies and holds a price,
// the pricing identity is unchanged and the owner's MRR identity is freshly
// validated. The admission writes nothing; a refusal is a held sentence.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/pricing/apply/listing_send.h"
#include "app/pricing/pricing_controller.h"
#include "app/pricing/review/pricing_account.h"
#include "app/pricing/review/signed_review.h"
#include "core/json/json.h"
#include "core/listing/listing_snapshot.h"
#include "core/util/random.h"

namespace bw {

inline constexpr std::string_view kApplyInvalidState =
    "The stored pricing state does not allow this Apply. No listing was written.";
inline constexpr std::string_view kHeldEarlierWork =
    "An earlier signed pricing or provider execution must be reconciled first.";
inline constexpr std::string_view kHeldControlsChanged = "Saved controls changed after Review. Run Review again.";
inline constexpr std::string_view kHeldReviewIncomplete =
    "The signed Review is incomplete and cannot authorize Apply.";
inline constexpr std::string_view kHeldRefreshContext =
    "Refresh the signed listing, provider proof and controller before Apply.";
inline constexpr std::string_view kHeldNoCandidate =
    "The signed Review is a Hold and contains no executable candidate.";
inline constexpr std::string_view kHeldServiceHeld = "The signed pricing service held this candidate.";
inline constexpr std::string_view kHeldNotInPolicy = "The reviewed rig/currency is no longer in the saved policy.";
inline constexpr std::string_view kHeldIdentityChanged =
    "Pricing identity or synchronized economics changed after Review. Run Review again.";
inline constexpr std::string_view kHeldIdentityProbe =
    "Fresh local MiningRigRentals identity validation failed. No provider request was sent.";

struct ApplyAdmissionEnvironment {
  // The rig's context, the signed listing snapshot it was collected from
  // (the listing the permit's write starts from) and the fresh identity
  // probe; none: the Apply is held.
  PricingAccount* account = nullptr;
  // A new signed Review, when the stored one no longer verifies; none: the
  // Apply is held. An automatic cycle's Apply never asks it.
  SingleRigReview* fresh_review = nullptr;
  CredentialReader credentials;
  const Clock* clock = nullptr;
  RandomSource* random = nullptr;
  // The automatic cycle the Apply belongs to: that cycle is the one open
  // piece of work the admission expects, and a recommendation of it that no
  // longer verifies is held, never replaced by a new Review inside the
  // Apply. None on the manual road.
  std::optional<std::string> automation_cycle_id = std::nullopt;
};

// Whether the economics the reply was made under are still the owner
// economics synchronized for the rig; a malformed economics reference is
// Binding.
StorageResult<bool> is_review_economics_current(ProfileHandle& handle, const std::string& rig_id,
                                                const Json& reply);

// What the admission decided: a held sentence (nothing was signed or sent),
// a fresh Review that replaced an expired one, or the permit request of the
// reviewed rig and candidate.
struct ApplyAdmission {
  std::optional<std::string> held;
  std::optional<ControllerReview> fresh_review;
  std::optional<PermitRequest> permit;
  std::string rig_id;
  std::string price;  // the candidate text, byte for byte
  std::string currency{};
  std::string price_unit{};  // the listing's hash unit, as the marketplace wrote it
  // The identity probe is held back by the send pacing for these whole
  // seconds, and the Review outlives the wait by the permit's margin:
  // nothing was signed or sent, and the admission may be asked again once
  // the wait is over.
  std::optional<std::uint64_t> pacing_wait;
};

// What a Review must still have left once the Apply's pacing wait is over,
// for the permit chain that follows it.
inline constexpr std::uint64_t kReviewLeftAfterWait = 30;

// The single rig's admission, on the manual road and in an automatic
// cycle. The handle and the environment's referents must outlive it.
class SingleRigAdmission final {
 public:
  SingleRigAdmission(ProfileHandle& handle, ApplyAdmissionEnvironment environment)
      : handle_(handle), environment_(std::move(environment)) {}
  StorageResult<ApplyAdmission> admit(std::uint64_t expected_generation, const std::string& review_id);

 private:
  ProfileHandle& handle_;
  ApplyAdmissionEnvironment environment_;
};

}  // namespace bw
