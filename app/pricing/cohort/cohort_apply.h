#pragma once
// One automatic step of a shared-rate cohort after its Review: the next
// member without a result is priced at the recommendation's common rate,
// once its quote, proof, observation, policy, economics and binding are
// still those the recommendation was made for and its owner's MRR identity
// validates freshly. A member whose held listing already shows the common
// rate is not written: it counts as settled, so the member that needs the
// change is written in its place. The cycle stays open while members
// remain; a member that can no longer be priced from this quote closes the
// cycle as partial, and the members without a result wait for a fresh group
// quote.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pacing_wait.h"
#include "app/pricing/apply/listing_send.h"
#include "app/pricing/cycle_records/automation_targets.h"
#include "app/pricing/retained_exchange.h"
#include "app/pricing/review/pricing_account.h"
#include "core/util/clock.h"
#include "core/listing/listing_snapshot.h"
#include "core/pricing/shared_cohort.h"
#include "core/util/random.h"

namespace bw {

// The member's signed listing, proof or controller lease is no longer
// current at the write (it aged while the cycle waited, as it does on a
// correct clock): held for a fresh collection, never a broken state. Named
// by its rig: another member of the cycle may have been written.
std::string shared_context_not_current_text(std::string_view rig_id);

inline constexpr std::string_view kSharedMemberQueuedCode = "shared_member_queued";
inline constexpr std::string_view kSharedRatePartialDetail = "cycle_shared_rate_partial";
inline constexpr std::string_view kObservedAfterUnknownSentence =
    "Resolved conservatively — prior provider result unknown; later listing state superseded it. No retry was "
    "sent.";

// Everything one member's permit chain and dispatch are given, all checked.
struct CohortMemberPermit {
  std::string cycle_id;
  std::string rig_id;  // canonical
  std::uint8_t currency_index = 0;
  PermitRequest request;  // the "pricing-" execution id, binding, policy, operation, listing before
  SharedPricingReference shared;
  std::string provider_userid;  // validated freshly just now
  std::uint64_t now = 0;
};

// The member's execution once it is terminal.
struct CohortMemberExecution {
  std::string execution_id;
  std::uint8_t final_state = 0;  // 8 to 11
  std::int64_t finished_at = 0;
  std::string evidence_sha256;
  // Final state 9 after MRR refused the write: its own reason, screened;
  // empty when it gave none or the screen withheld it. Never stored.
  std::string refusal_message;
  // The change the execution wrote, as its authority names it.
  std::string rig_id;
  std::string price;
  std::string currency;
};

// The permit exchange (with the shared reference and the cycle's result
// row stored with the permit request) and the listing dispatch of one
// member. The worker's is CohortMemberRoad (cohort_member_apply.h); it is
// virtual for the tests that read the very permit a member is handed over
// with, which no fake server sees.
class CohortMemberApply {
 public:
  virtual ~CohortMemberApply() = default;
  virtual PricingStepResult<CohortMemberExecution> apply_member(const CohortMemberPermit& member) = 0;
};

struct CohortApplyEnvironment {
  // Each member's context, its held listing snapshot and the fresh probe
  // of the selected credentials; none: nothing is quoted.
  PricingAccount* account = nullptr;
  CredentialReader credentials;
  CohortMemberApply* member_road = nullptr;  // each member's permit chain; none: nothing is quoted
  const Clock* clock = nullptr;
  RandomSource* random = nullptr;
  // Waits out the send pacing that holds the member's probe back, cut short
  // by `pacing_stop`. None: the step ends with the wait and a later step
  // tries again.
  const PacingWait* pacing_wait = nullptr;
  const std::atomic<bool>* pacing_stop = nullptr;
};

// Resolves the cycle's result row from the member's terminal execution and
// settles or continues the cycle, counting the `unchanged` members (already
// at the common rate, so never written) as done; the step's sentence,
// ending with MRR's reason when it refused the member's write.
PricingStepResult<std::string> finish_cycle_member(ProfileHandle& handle, const std::string& cycle_id,
                                                   const CohortMemberExecution& execution, std::uint32_t cadence,
                                                   const std::vector<TargetPair>& unchanged = {});

// None for a single-rig cycle (the caller admits the single rig). Otherwise
// the step's sentence: progress, settlement, or "Automatic pricing held: "
// with the reason the cycle was closed as partial. InvalidRequest (the
// cycle stays open) for inconsistent stored state; store, credential and
// apply failures are passed on.
PricingStepResult<std::optional<std::string>> quote_shared_cohort(ProfileHandle& handle,
                                                                  const CohortApplyEnvironment& environment,
                                                                  const std::string& cycle_id,
                                                                  std::uint32_t cadence);

}  // namespace bw
