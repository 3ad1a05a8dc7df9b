#pragma once
// One step of automatic pricing, run by the account tick on the profile
// worker thread: nothing, a new cycle started and driven as far as it
// goes, or the one open cycle resumed. Nothing of a cycle is kept in
// memory between steps; the head and the cycle row say where it stands.
// A step answers at most one sentence for the status line.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "app/pricing/automatic/cycle_road.h"
#include "app/pricing/cohort/shared_review.h"
#include "app/pricing/recovery_backoff.h"
#include "app/pricing/retained_exchange.h"
#include "app/pricing/review/signed_review.h"
#include "core/util/clock.h"

namespace bw {

struct AutomaticCycleEnvironment {
  ReviewEnvironment review;  // its clock, random source and session client serve the whole step
  // Asked first whether the target's rig prices with a shared-rate cohort;
  // without a context preparer every target is reviewed alone.
  SharedReviewEnvironment shared_review;
  const Clock* pacing_clock = nullptr;  // the history index's safety copy is dated by it
  const std::atomic<bool>* stop_requested = nullptr;  // null: never
  // Readies the nonce store, applies and reconciles; none: nothing is
  // readied, a priced cycle stays open and nothing is reconciled.
  const CycleRoad* road = nullptr;
  // Paces the resumes of an open cycle that keep failing; null: every step.
  RecoveryBackoff* resume_backoff = nullptr;
};

// Store failures and sentences of the neighbours are passed on; stored
// state that cannot be trusted is InvalidRequest and recurs until repaired.
PricingStepResult<std::optional<std::string>> run_automatic_cycle(ProfileHandle& handle,
                                                                  const AutomaticCycleEnvironment& environment);

}  // namespace bw
