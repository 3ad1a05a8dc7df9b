#pragma once
// The controller's Apply from the real pieces: the open execution is
// reconciled first when no automatic cycle is active (and its outcome
// reported instead of a new Apply), then the single rig's admission decides
// whether the Review may still authorize a price change, and the
// permit exchange and the listing send carry it out. Every failure of
// the pricing road becomes a pricing sentence; only store failures are
// passed on as errors.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/pricing/apply/apply_admission.h"
#include "app/pricing/apply/listing_send.h"
#include "app/pricing/settling/marketplace_access.h"
#include "app/pricing/recovery_backoff.h"
#include "app/pricing/retained_reply_recovery.h"
#include "app/pricing/review_apply_outcomes.h"

namespace bw {

struct ApplyRoadParts {
  ProfileHandle& handle;
  RecoverySession& session;
  const MarketplaceAccess& access;
  // Starts the price journal on a profile's first Apply.
  std::optional<NonceStoreBinding> journal_binding;
  // Kept by the caller for the open profile, shared with Review and Turn On.
  RecoveryBackoff& backoff;
  // The command's monotonic clock reading, for the backoff.
  std::uint64_t monotonic_seconds = 0;
  // An automatic cycle is open: it reconciles its own work.
  bool automatic_cycle_active = false;
  // Asked after any reconciliation, before anything is signed or sent.
  SingleRigAdmission& admission;
};

inline constexpr std::string_view kApplyWriteUnsettled =
    "The listing change was sent once, but its outcome is not settled yet. It will be reconciled before the next "
    "pricing action; nothing will be sent twice.";

// The progress line while an Apply waits out the send pacing before its
// identity probe, and the sentence when a stop ends that wait.
inline constexpr const char* kApplyPacingWaitText =
    "Apply is waiting for the marketplace's send pacing before checking your MiningRigRentals identity; nothing "
    "has been sent yet";
inline constexpr std::string_view kApplyStoppedDuringWait =
    "The Apply was stopped while it waited for the marketplace's send pacing. Nothing was sent.";

// Whether the listing write of the execution may have been sent: from the
// provider claim on, and whenever the journal cannot be read.
bool may_have_written(ProfileHandle& handle, const std::string& execution_id);

// The owner's sentence of a failed permit exchange (no execution id) or
// listing send; a store failure before the write may have been sent is passed
// on as the error.
StorageResult<std::string> describe_apply_failure(ProfileHandle& handle, const ListingSendFailure& failure,
                                                  const std::string* execution_id);

// The controller's ApplyReviewedPrice road: the open execution reconciled,
// the admission, the permit and the listing send, one after the other. The
// parts' referents must outlive it. Asked once per command.
class SingleRigApply final {
 public:
  explicit SingleRigApply(ApplyRoadParts parts) : parts_(std::move(parts)) {}
  StorageResult<ApplyOutcome> apply(std::uint64_t expected_generation, const std::string& review_id);

 private:
  ApplyRoadParts parts_;
};

}  // namespace bw
