#pragma once
// One listing price change from an admitted Apply to its end: the permit
// chain with the pricing service (challenge, recommendation, permit), then
// the journaled dispatch: the execution prepared, the single dispatch claim,
// the provider claim with its reserved nonce, exactly one /rig/batch write,
// its outcome, the readback and the closing request. Every durable step is
// written before the step it guards, so an interruption anywhere leaves an
// execution whose last phase tells whether the write may have been sent.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/pricing/retained_reply_recovery.h"
#include "app/pricing/settling/listing_send_failure.h"
#include "app/pricing/settling/listing_settling.h"
#include "app/pricing/settling/marketplace_access.h"
#include "core/json/json.h"
#include "core/listing/listing_execution.h"
#include "core/listing/listing_operation.h"
#include "core/listing/listing_snapshot.h"
#include "core/pricing/pending.h"
#include "core/pricing/shared_cohort.h"
#include "core/protocol/binding.h"
#include "core/protocol/verified_reply.h"
#include "profile/operations/archive_space/journal_rotation.h"

namespace bw {

// Crash tests stop the process at these points, each right after the
// journal write it names.
namespace apply_fault {
inline constexpr std::string_view kPermitStored = "apply.permit_stored";
inline constexpr std::string_view kPermitCompleted = "apply.permit_completed";
inline constexpr std::string_view kPrepared = "apply.prepared";
inline constexpr std::string_view kClaimStored = "apply.claim_stored";
inline constexpr std::string_view kClaimStarted = "apply.claim_started";
inline constexpr std::string_view kClaimCompleted = "apply.claim_completed";
inline constexpr std::string_view kServerClaim = "apply.server_claim";
inline constexpr std::string_view kProviderClaim = "apply.provider_claim";
inline constexpr std::string_view kWriteSent = "apply.write_sent";
inline constexpr std::string_view kWriteOutcome = "apply.write_outcome";
}  // namespace apply_fault

// The progress line while the write waits for the marketplace's send pacing.
inline constexpr const char* kWritePacingWaitText =
    "Waiting for the marketplace's send pacing before sending the price change; nothing has been sent yet";

// What the permit exchange hands the listing send.
struct PermittedListingUpdate {
  Binding binding;
  Pending permit;
  VerifiedPricingReply permit_reply;
  PreparedListingExecutionV2 execution;  // the authority the permit allows
  std::string key_hash;                  // lowercase hex SHA-256 of the MRR API key
  std::uint64_t generation = 0;          // the profile's after the last write
};

// The automatic cycle a permit belongs to: the cycle's result row for the
// rig is stored in the same profile write as the permit request, so a
// permit never exists without the row that reconciles it.
struct AutomationLink {
  std::string cycle_id;
  std::string rig_id;  // canonical
  PricingCurrency currency = PricingCurrency::BTC;
  std::int64_t bound_at = 0;
};

struct PermitRequest {
  Binding binding;
  Json policy;  // the descriptor whose domain digest is the binding's policy digest
  ListingOperation operation;
  ListingSnapshot before_snapshot;
  std::string execution_id;  // the "pricing-" identity of the chain
  std::string key_hash;
  std::optional<AutomationLink> automation = std::nullopt;  // none on the manual road
  // A shared-rate cohort member's permit names the cohort's recommendation.
  std::optional<SharedPricingReference> shared = std::nullopt;
};

// The three exchanges, each stored as pending before it is sent and
// completed with its verified reply; `expected_generation` is the
// compare-and-set value of the first write. A failed exchange leaves its
// request pending (Exchange); a reply that does not give a live permit is
// LocalState.
ListingSendResult<PermittedListingUpdate> obtain_listing_permit(ProfileHandle& handle, RecoverySession& session,
                                                                std::uint64_t expected_generation,
                                                                const PermitRequest& request);

// What the owner's sentence of a refused write adds for MRR's own reason:
// nothing when there is none, else " MiningRigRentals said: <reason>.
// Nothing was resent." The reason is already screened and at most 256
// printable bytes.
std::string mrr_refusal_clause(std::string_view message);

// The listing send. `journal_binding` starts the profile's price journal when
// it has none yet (a profile's first Apply); the send then continues
// at the generation that write returned. Returns the execution in a
// terminal state (settled or attempted not applied; observed after an
// unknown outcome only when the readback showed a third state after an
// unknown write). `refusal_message`, when given, receives MRR's own reason
// (already screened) when MRR refused the write and the execution ended not
// applied; the journal keeps no place for it, so the owner's sentence of
// this Apply is the one place it is shown.
ListingSendResult<OpenPriceExecution> send_listing_update(ProfileHandle& handle, RecoverySession& session,
                                                          const MarketplaceAccess& access,
                                                          const std::optional<NonceStoreBinding>& journal_binding,
                                                          const PermittedListingUpdate& permitted,
                                                          const StageIds& ids,
                                                          std::string* refusal_message = nullptr);

}  // namespace bw
