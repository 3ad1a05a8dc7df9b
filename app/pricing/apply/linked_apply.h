#pragma once
// The Apply of the automatic paths: a permit linked to the cycle's result
// row (stored with the permit request in one write), then the same
// journaled dispatch as a manual Apply. The cycle records the terminal
// execution as its member's result: its final state, the time of its
// terminal record and the SHA-256 of that record's stored text.

#include <cstdint>
#include <optional>
#include <string>

#include "app/pricing/apply/apply_admission.h"
#include "app/pricing/apply/listing_dispatch.h"
#include "app/pricing/apply/marketplace_access.h"
#include "app/pricing/retained_exchange.h"
#include "core/pricing/shared_cohort.h"
#include "profile/handle/profile_handle.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/price_execution/open_price_execution.h"

namespace bw {

struct LinkedExecution {
  std::string execution_id;
  std::uint8_t final_state = 0;  // 8 to 11
  std::int64_t finished_at = 0;  // the terminal record's time
  std::string evidence_sha256;   // lowercase hex, of the terminal record's stored text
};

// LocalState for an execution that is not terminal.
DispatchResult<LinkedExecution> terminal_evidence(const OpenPriceExecution& execution);

struct LinkedApplyParts {
  ProfileHandle& handle;
  RecoverySession& session;
  const MarketplaceAccess& access;
  // Starts the price journal when the profile has none yet.
  std::optional<NonceStoreBinding> journal_binding;
};

// The linked permit at the profile's current generation, then the dispatch.
DispatchResult<LinkedExecution> run_linked_permit(LinkedApplyParts& parts, const PermitRequest& request,
                                                  const AutomationLink& link,
                                                  const std::optional<SharedPricingReference>& shared);

// A failure of `run_linked_permit` as a step failure: a store failure
// before the write may have been sent is passed on, every other failure is
// the owner's sentence.
PricingStepFailure linked_apply_failure(ProfileHandle& handle, const DispatchFailure& failure,
                                        const std::string& execution_id);

// The single-rig Apply of a cycle's stored recommendation: a held sentence
// (nothing was signed or sent) or the terminal execution.
struct LinkedApply {
  std::optional<std::string> held;
  std::optional<LinkedExecution> execution;
  std::string rig_id;
  std::string price;  // the candidate text, byte for byte
};
PricingStepResult<LinkedApply> apply_linked_single_rig(LinkedApplyParts& parts, const AdmitLinkedApply& admit,
                                                       const std::string& cycle_id, const std::string& review_id);

}  // namespace bw
