#pragma once
// One step of automatic pricing, run by the account tick on the profile
// worker thread: nothing, a new cycle started and driven as far as it
// goes, or the one open cycle resumed. Nothing of a cycle is kept in
// memory between steps; the head and the cycle row say where it stands.
// A step answers at most one sentence for the status line.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/pricing/automatic/cycle_send_pacing.h"
#include "app/pricing/cohort/shared_review.h"
#include "app/pricing/recovery_backoff.h"
#include "app/pricing/retained_exchange.h"
#include "app/pricing/review/signed_review.h"
#include "core/util/pacing_clock.h"
#include "profile/handle/profile_handle.h"

namespace bw {

// What the cycle's neighbours do once it holds a signed recommendation.
struct CycleRequest {
  std::string cycle_id;
  std::string request_id;  // the stored recommendation's request
  std::uint32_t cadence = 0;
};

// The quote and Apply of a priced recommendation: its sentence, or its
// failure. The cycle stays open when it fails.
using CycleQuoteAndApply = std::function<PricingStepResult<std::string>(ProfileHandle&, const CycleRequest&)>;

// The reconciliation of an open cycle's unknown provider outcome, before
// anything else of a resume: a sentence when it settled the cycle, none
// when the resume goes on.
using CycleReconcile = std::function<PricingStepResult<std::optional<std::string>>(
    ProfileHandle&, const std::string& cycle_id, std::uint32_t cadence, std::int64_t now)>;

// The provider nonce store made ready for the profile's credentials before
// a cycle exists.
using ReadyNonceStore = std::function<StorageStatus(ProfileHandle&)>;

struct AutomaticCycleEnvironment {
  ReviewEnvironment review;  // its clock, random source and session client serve the whole step
  // Asked first whether the target's rig prices with a shared-rate cohort;
  // without a context preparer every target is reviewed alone.
  SharedReviewEnvironment shared_review;
  const PacingClock* pacing_clock = nullptr;  // the history index's safety copy is dated by it
  const std::atomic<bool>* stop_requested = nullptr;  // null: never
  CycleQuoteAndApply quote_and_apply;  // empty: a priced cycle stays open
  CycleReconcile reconcile;            // empty: nothing to reconcile
  ReadyNonceStore ready_nonce_store;   // empty: nothing to ready
  // Asked once the store is ready: while the write of a fresh cycle could
  // not go, the cycle is not started and stays due. Empty: never waits.
  CycleWritePacing write_pacing;
  // Paces the resumes of an open cycle that keep failing; null: every step.
  RecoveryBackoff* resume_backoff = nullptr;
};

// Store failures and sentences of the neighbours are passed on; stored
// state that cannot be trusted is InvalidRequest and recurs until repaired.
PricingStepResult<std::optional<std::string>> run_automatic_cycle(ProfileHandle& handle,
                                                                  const AutomaticCycleEnvironment& environment);

}  // namespace bw
