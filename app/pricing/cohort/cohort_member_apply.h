#pragma once
// The permit exchange and the listing dispatch of one shared-rate cohort
// member: the permit request names the cohort's recommendation and is
// stored in one write with the cycle's result row for the member, then the
// journaled dispatch sends the member's single /rig/batch at the common
// rate. What the dispatch ends in is read back from the execution's
// terminal record, so the cycle's result is resolved from what was stored.

#include <optional>
#include <utility>

#include "app/pricing/apply/listing_send.h"
#include "app/pricing/settling/marketplace_access.h"
#include "app/pricing/cohort/cohort_apply.h"
#include "app/pricing/retained_reply_recovery.h"

namespace bw {

class CohortMemberRoad : public CohortMemberApply {
 public:
  // The referents must outlive the road. `session` is the account
  // session's client, signer and clocks; null while there is no session,
  // and then nothing is signed. `journal_binding` starts the price journal
  // when the profile has none yet.
  CohortMemberRoad(ProfileHandle& handle, RecoverySession* session, const MarketplaceAccess& access,
                   std::optional<NonceStoreBinding> journal_binding)
      : handle_(handle), session_(session), access_(access), journal_binding_(std::move(journal_binding)) {}

  PricingStepResult<CohortMemberExecution> apply_member(const CohortMemberPermit& member) override;

  // The permit chain and dispatch of a permit request that carries its
  // cycle's automation link, to the execution's terminal record.
  PricingStepResult<CohortMemberExecution> run_linked_permit(const PermitRequest& request) const;

 private:
  ProfileHandle& handle_;
  RecoverySession* session_ = nullptr;
  const MarketplaceAccess& access_;
  std::optional<NonceStoreBinding> journal_binding_;
};

// The terminal execution's id, state, time and the SHA-256 of its terminal
// record's receipt; none while the execution is not terminal.
std::optional<CohortMemberExecution> terminal_member_execution(const OpenPriceExecution& execution);

}  // namespace bw
