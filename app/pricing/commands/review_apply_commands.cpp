/*
 * Runs the controller's Review and Apply commands and turns their outcomes into the view's state
 * and sentences. Both commands reload the saved policy first and stop with a held sentence unless
 * it is an intact USD/day policy; only then do they call the review or apply object passed in. A
 * hold is still an Ok return, so an error status means that a storage step failed. The two
 * commands share the view's current_review: a Review sets or clears it, and an Apply clears it
 * after an attempt, replaces it when a fresh Review was saved, and leaves it alone on a hold.
 */
#include "app/pricing/commands/review_apply_commands.h"

#include <string>
#include <string_view>
#include <utility>

#include "app/interfaces/settled_apply_text.h"
#include "app/pricing/apply/apply_run.h"
#include "app/pricing/review/signed_review.h"
#include "profile/documents/automation_policy.h"
#include "profile/operations/automation/handle_automation_reads.h"

namespace bw {
namespace {

constexpr std::string_view kReviewPolicyHeld =
    "Review held: re-save explicit USD-per-listing-day bounds with a per-change cap. Legacy or "
    "unitless history is never interpreted as a native rate.";
constexpr std::string_view kApplyPolicyHeld =
    "Apply held: the saved policy is legacy or unitless. Re-save explicit USD/day bounds and run "
    "a new Review.";
constexpr std::string_view kApplyUnmounted =
    "Apply is unavailable because the admitted application layout is not mounted. No provider "
    "request was sent.";
constexpr std::string_view kFreshReview =
    "The prior Review expired. A fresh signed Review was saved without a provider mutation; "
    "inspect it before Apply.";

// A profile with no saved policy yields false rather than an error, so the caller shows its held
// sentence instead of failing.
StorageResult<bool> intact_policy_saved(ProfileHandle& handle) {
  BW_TRY(auto policy, load_current_automation_policy(handle));
  return policy && is_intact_usd_day_policy(*policy);
}

// The refusal texts are whole sentences ending in a full stop; the held
// sentence adds its own, so one is dropped to avoid "..".
std::string_view without_final_stop(std::string_view text) {
  // The result is a view into the caller's text, which must outlive it. "No bounds." becomes "No
  // bounds", and an empty text stays empty.
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

}  // namespace

StorageStatus review_price(PricingControllerView& view, ProfileHandle& handle,
                           std::uint64_t expected_generation, SingleRigReview& review,
                           std::uint64_t monotonic_now) {
  BW_TRY(auto intact, intact_policy_saved(handle));
  if (!intact) {
    // A policy hold also ends a running market wait. The old state has to be read before it is
    // overwritten below, because the seconds are zeroed only when that state was MarketWait.
    view.review_wait_deadline.reset();
    if (view.review_state == ReviewState::MarketWait) view.review_wait_seconds = 0;
    view.review_state = ReviewState::Held;
    view.current_review.reset();
    view.status_text = kReviewPolicyHeld;
    return Ok<StorageError>();
  }
  BW_TRY(auto outcome, review.review(expected_generation));
  // Set before the request id is looked at, so an outcome without a signed request still updates
  // the state and the wait.
  set_review_state(view, outcome.kind, outcome.retry_after_seconds, monotonic_now);
  // Without a request id there is nothing an Apply could name, so an earlier Review must not stay
  // in the view.
  if (!outcome.request_id) {
    view.current_review.reset();
    view.status_text = "Review held: " + outcome.reason_text;
    return Ok<StorageError>();
  }
  // Kept even when there is no candidate price: a signed but held Review is still shown, and only
  // the sentence below differs.
  view.current_review = ControllerReview{*outcome.request_id, outcome.rig_id, outcome.currency,
                                         outcome.candidate_price, outcome.expires_at, outcome.listed_price};
  if (outcome.candidate_price) {
    view.status_text = "Signed Review ready for rig " + outcome.rig_id + ": " +
                       *outcome.candidate_price + " " + outcome.currency +
                       ". No provider request was sent.";
  } else {
    view.status_text =
        "Signed Review held: " + std::string(without_final_stop(outcome.reason_text)) +
        ". No provider request was sent.";
  }
  return Ok<StorageError>();
}

StorageStatus apply_reviewed_price(PricingControllerView& view, ProfileHandle& handle,
                                   bool layout_mounted, std::uint64_t expected_generation,
                                   const std::string& review_id, SingleRigApply& apply) {
  // The policy is loaded again here because it may have been saved anew since the Review. This
  // hold and the next leave current_review as it was.
  BW_TRY(auto intact, intact_policy_saved(handle));
  if (!intact) {
    view.status_text = kApplyPolicyHeld;
    return Ok<StorageError>();
  }
  if (!layout_mounted) {
    view.status_text = kApplyUnmounted;
    return Ok<StorageError>();
  }
  // The view is untouched up to this point, so a storage failure here leaves the earlier Review
  // and sentence standing.
  BW_TRY(auto outcome, apply.apply(expected_generation, review_id));
  switch (outcome.kind) {
    case ApplyOutcomeKind::AppliedSettled: {
      view.current_review.reset();
      // The sentence names the permitted price alone; its currency and the
      // listing's unit travel beside it for the window's price line.
      SettledApply applied = settled_apply(outcome.rig_id, outcome.price, outcome.currency, outcome.price_unit);
      view.last_applied_text = applied.sentence;
      view.status_text = applied.sentence;
      // Moved last, because the two lines above still copy the sentence out of it.
      view.last_applied = std::move(applied);
      break;
    }
    case ApplyOutcomeKind::AttemptNotApplied:
      // Never the settled sentence: the listing still shows its old price.
      view.current_review.reset();
      view.status_text = "Apply was refused by MiningRigRentals for rig " + outcome.rig_id +
                         "; the listing reads back unchanged and no price was applied.";
      // MRR's reason is shown only here: the journal keeps no place for it.
      view.status_text += mrr_refusal_clause(outcome.refusal_message);
      break;
    case ApplyOutcomeKind::FreshReview:
      // A fresh Review with an empty request id is dropped, so the expired one is gone from the
      // view in either case.
      view.current_review = outcome.fresh_review && !outcome.fresh_review->request_id.empty()
                                ? outcome.fresh_review
                                : std::nullopt;
      view.status_text = kFreshReview;
      break;
    case ApplyOutcomeKind::Held:
      view.status_text = "Apply held: " + outcome.reason;
      break;
  }
  return Ok<StorageError>();
}

}  // namespace bw
