/*
 * Fixes the texts an automatic cycle leaves behind and bundles them per provider outcome in
 * ProviderClosing. The closing code picks a bundle, stores its codes and returns its sentence; the
 * history code reads the detail back and compares it with these same constants. The codes are
 * therefore stored data, and a changed text no longer matches rows written before the change. The
 * sentences are not compared by either of them.
 */
#pragma once
// The vocabulary of an automatic cycle's closing: its held codes, detail
// codes and the owner sentences shown on the status line.

#include <optional>
#include <string_view>

#include "profile/automation/tables/automation_records.h"

namespace bw {

// Held codes.
inline constexpr std::string_view kHeldAutomationStopped = "automation_stopped";
inline constexpr std::string_view kHeldIncompleteBounds = "incomplete_policy_bounds";
inline constexpr std::string_view kHeldRequestRecovered = "interrupted_request_recovered";
inline constexpr std::string_view kHeldBeforeRecommendation = "interrupted_before_recommendation";
inline constexpr std::string_view kHeldReview = "review_held";
// Has to accompany kDetailSignedRetry: scan_recent_history refuses a signed retry whose cycle
// carries another held code.
inline constexpr std::string_view kHeldSigned = "signed_hold";
// This and the next four are the held codes of the provider closings below; an applied closing has
// none.
inline constexpr std::string_view kHeldProviderNotSent = "provider_not_sent";
inline constexpr std::string_view kHeldProviderNotApplied = "provider_not_applied";
inline constexpr std::string_view kHeldProviderObserved = "provider_observed_after_unknown";
inline constexpr std::string_view kHeldProviderReconciled = "provider_reconciled";
inline constexpr std::string_view kHeldProviderFailed = "provider_failed";
// Written by settle_cohort when all members are covered but at least one result is not Applied.
inline constexpr std::string_view kHeldSharedMemberQueued = "shared_member_queued";
// Takes the place of the provider's own held code when close_unbound closes a cycle that has none
// yet.
inline constexpr std::string_view kHeldMarkerIntegrity = "target_marker_integrity";
inline constexpr std::string_view kHeldResumeUnresolvable = "resume_unresolvable";

// Detail codes.
inline constexpr std::string_view kDetailCancelled = "cycle_cancelled";
inline constexpr std::string_view kDetailIncompleteBounds = "cycle_incomplete_policy_bounds";
inline constexpr std::string_view kDetailRequestRecovered = "cycle_interrupted_recovered";
inline constexpr std::string_view kDetailBeforeRecommendation = "cycle_interrupted_before_recommendation";
inline constexpr std::string_view kDetailReviewHeld = "cycle_review_held";
// Marks a cycle that does not count as pricing its target: the history scan leaves it out of the
// recent times, so the target does not rest because of it.
inline constexpr std::string_view kDetailSignedRetry = "cycle_signed_retry";
inline constexpr std::string_view kDetailSignedHold = "cycle_signed_hold";
inline constexpr std::string_view kDetailApplied = "cycle_applied";
inline constexpr std::string_view kDetailProviderNotSent = "cycle_provider_not_sent";
inline constexpr std::string_view kDetailProviderNotApplied = "cycle_provider_not_applied";
inline constexpr std::string_view kDetailProviderObserved = "cycle_provider_observed_after_unknown";
inline constexpr std::string_view kDetailProviderReconciled = "cycle_provider_reconciled";
inline constexpr std::string_view kDetailProviderFailed = "cycle_provider_failed";
// Also used when no member needed a write because all were already at the shared rate.
inline constexpr std::string_view kDetailSharedSettled = "cycle_shared_rate_settled";
// Written together with kHeldSharedMemberQueued and the outcome Held.
inline constexpr std::string_view kDetailSharedPartial = "cycle_shared_rate_partial";
inline constexpr std::string_view kDetailResumeUnresolvable = "cycle_resume_unresolvable";
// check_unbound sorts details by this prefix, so each unbound_detail below must begin with it or
// its row would be read as an ordinary closing. A detail with the prefix that is missing from
// kProviderClosings is refused.
inline constexpr std::string_view kIntegrityUnboundPrefix = "cycle_integrity_unbound_";

// Sentences.
inline constexpr std::string_view kStoppedSentence = "Automatic pricing stopped before a provider mutation.";
// A cohort stopped after some of its members were written.
inline constexpr std::string_view kStoppedAfterWriteSentence =
    "Automatic pricing stopped after some rigs of the shared rate were written; their results stay and nothing more "
    "was sent.";
inline constexpr std::string_view kIncompleteBoundsClosedSentence =
    "Automatic pricing held: every saved policy rig needs at least one complete USD/day currency bound. "
    "No provider mutation was sent.";
inline constexpr std::string_view kIncompleteBoundsWaitingSentence =
    "Automatic pricing held: every saved policy rig needs at least one complete USD/day currency bound. "
    "Auto remains On, but no provider mutation was sent.";
inline constexpr std::string_view kRequestRecoveredSentence =
    "An interrupted signed pricing request was recovered without a provider mutation.";
inline constexpr std::string_view kBeforeRecommendationSentence =
    "An interrupted automatic cycle closed without a provider mutation.";
// Ends in a colon and a space so that a reason can follow directly.
inline constexpr std::string_view kHeldPrefix = "Automatic pricing held: ";
inline constexpr std::string_view kRetainedHoldSentence =
    "Automatic pricing retained the saved signed Hold without a provider mutation.";
inline constexpr std::string_view kAppliedSentence = "Automatic pricing applied and settled one rig.";
inline constexpr std::string_view kNotSentSentence =
    "Automatic pricing was safely closed without a provider mutation.";
inline constexpr std::string_view kNotAppliedSentence =
    "Automatic pricing was not applied; signed readback retained the prior listing.";
inline constexpr std::string_view kObservedSentence =
    "Resolved conservatively \u2014 prior provider result unknown; later listing state superseded it. "
    "No retry was sent.";
inline constexpr std::string_view kReconciledSentence =
    "Automatic pricing reconciliation completed from retained evidence.";
inline constexpr std::string_view kFailedSentence = "Automatic pricing closed from a retained failed provider outcome.";
// settle_cohort may append a clause that starts with its own space, so this sentence and the next
// end at the full stop.
inline constexpr std::string_view kSharedSettledSentence =
    "Automatic shared pricing settled every member at the same configured rate.";
inline constexpr std::string_view kSharedPartialSentence =
    "Automatic shared pricing settled eligible members; at least one member remains queued for a fresh "
    "recommendation.";

// An open cycle whose resume kept refusing its stored state, closed so that
// it cannot hold automatic pricing for good.
inline constexpr std::string_view kResumeUnresolvableSentence =
    "An automatic cycle that could not be resumed was closed as failed. No provider mutation was sent; automatic "
    "pricing goes on with the next cycle.";

// One closing of a provider outcome: the codes it writes and its sentence.
struct ProviderClosing {
  // Empty means close_cycle writes no held stage. An unbound closing does not use this code, but
  // writes kHeldMarkerIntegrity.
  std::optional<std::string_view> held_code;
  // An unbound row read back from the history must carry this same outcome, or
  // unbound_code_matches rejects it.
  CycleOutcome outcome = CycleOutcome::Applied;
  // Must not be empty: the history readers refuse a closing without a detail code.
  std::string_view detail;
  std::string_view unbound_detail;  // the detail when the target marker does not bind
  std::string_view sentence;
};

// The one closing without a held code: for a single rig, close_cycle goes straight to the terminal
// stage with cycle_applied.
inline constexpr ProviderClosing kClosingApplied{std::nullopt, CycleOutcome::Applied, kDetailApplied,
                                                 "cycle_integrity_unbound_applied", kAppliedSentence};
inline constexpr ProviderClosing kClosingNotSent{kHeldProviderNotSent, CycleOutcome::Held, kDetailProviderNotSent,
                                                 "cycle_integrity_unbound_not_sent", kNotSentSentence};
// Its unbound detail ends in held, not in not_applied as the other codes here would suggest. Rows
// are matched on this exact text.
inline constexpr ProviderClosing kClosingNotApplied{kHeldProviderNotApplied, CycleOutcome::Held,
                                                    kDetailProviderNotApplied, "cycle_integrity_unbound_held",
                                                    kNotAppliedSentence};
inline constexpr ProviderClosing kClosingObserved{kHeldProviderObserved, CycleOutcome::Held, kDetailProviderObserved,
                                                  "cycle_integrity_unbound_observed_after_unknown",
                                                  kObservedSentence};
// A held code does not imply the outcome Held: this closing and the failed one carry a code and
// end in their own outcomes.
inline constexpr ProviderClosing kClosingReconciled{kHeldProviderReconciled, CycleOutcome::Reconciled,
                                                    kDetailProviderReconciled, "cycle_integrity_unbound_reconciled",
                                                    kReconciledSentence};
inline constexpr ProviderClosing kClosingFailed{kHeldProviderFailed, CycleOutcome::Failed, kDetailProviderFailed,
                                                "cycle_integrity_unbound_failed", kFailedSentence};

// unbound_code_matches searches this table, so a new closing must be added here too; otherwise
// close_unbound could write a row that check_unbound then refuses. The unbound details must differ
// from one another, because the first match decides.
inline constexpr ProviderClosing kProviderClosings[] = {kClosingApplied,  kClosingNotSent,    kClosingNotApplied,
                                                        kClosingObserved, kClosingReconciled, kClosingFailed};

}  // namespace bw
