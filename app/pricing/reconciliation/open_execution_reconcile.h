#pragma once
// The reconciliation that Review, Apply and Turn On run first when no
// automatic cycle is active: the profile's one open listing execution, if
// any, is finished once (never resent), and the outcome comes back with a
// sentence for the owner. A failed attempt is paced: the next one waits for
// the reply's Retry-After, else 10 s doubling up to 300 s, so a command
// repeated in quick succession does not hit the service or MRR each time;
// a try the profile's full disk refused waits 10 s, never doubled.

#include <cstdint>
#include <optional>
#include <string>

#include "app/pricing/settling/listing_send_failure.h"
#include "app/pricing/settling/marketplace_access.h"
#include "app/pricing/recovery_backoff.h"
#include "app/pricing/retained_exchange.h"
#include "app/pricing/retained_reply_recovery.h"
#include "app/pricing/review/signed_review.h"
#include "profile/price_journal/execution/open_price_execution.h"

namespace bw {

enum class OpenExecutionReconcileKind : std::uint8_t {
  NothingOpen,  // no open execution; nothing was read from the network
  Closed,       // the open execution is now terminal
  Failed,       // this attempt failed; the execution stays open
  Waiting,      // an earlier attempt failed and its wait has not passed; nothing was tried
};

struct OpenExecutionReconcile {
  OpenExecutionReconcileKind kind = OpenExecutionReconcileKind::NothingOpen;
  std::optional<OpenPriceExecution> execution;  // Closed, and Failed when it could be read
  std::optional<ListingSendFailure> failure;       // Failed
  std::uint64_t retry_at = 0;                   // Failed and Waiting: monotonic seconds
  std::string sentence;                         // empty for NothingOpen
};

inline constexpr std::string_view kReconciledSettled =
    "The interrupted Apply was reconciled: the listing change was settled.";
inline constexpr std::string_view kReconciledNotApplied =
    "The interrupted Apply was reconciled: MiningRigRentals did not apply the change, and the listing was read "
    "back unchanged.";
inline constexpr std::string_view kReconciledObserved =
    "The interrupted Apply was reconciled conservatively from the listing as read back. No retry was sent.";
inline constexpr std::string_view kReconciledNotSent =
    "The interrupted Apply was closed without a provider mutation.";
inline constexpr std::string_view kReconcileFailed =
    "An earlier signed pricing or provider execution could not be reconciled yet. It will be tried again "
    "later; nothing was sent twice.";
// Said after a sent change whose readback or settling could not be saved
// for want of room: the disk is the hold, and freeing it is the way on.
inline constexpr std::string_view kSettleDiskFullText =
    "The disk that holds this profile is full, so what the change's readback found could not be saved. Free space "
    "on that disk; the change is then read back and settled by itself, without a restart, and nothing is sent "
    "twice.";
// kReconcileFailed, then kSettleDiskFullText.
std::string reconcile_failed_on_full_disk();

// The sentence of a terminal execution state.
std::string_view describe_reconciled_state(ExecutionState state);

// `monotonic_now` in seconds paces the attempts through `backoff`, which
// the caller keeps for the open profile. A store failure of the first read
// is passed on as the error; every other failure is the Failed outcome.
StorageResult<OpenExecutionReconcile> reconcile_open_execution_once(ProfileHandle& handle, RecoverySession& session,
                                                                    const MarketplaceAccess& access,
                                                                    RecoveryBackoff& backoff,
                                                                    std::uint64_t monotonic_now);

// The same in the form the Review takes: the outcome's sentence, empty when
// nothing was open; a store failure passed on. `monotonic_seconds` is the
// command's clock reading; the referents must outlive the object.
class OpenExecutionReconciliation final : public OpenExecutionReconciler {
 public:
  OpenExecutionReconciliation(RecoverySession& session, const MarketplaceAccess& access, RecoveryBackoff& backoff,
                              std::uint64_t monotonic_seconds)
      : session_(session), access_(access), backoff_(backoff), monotonic_seconds_(monotonic_seconds) {}
  PricingStepResult<std::string> reconcile(ProfileHandle& handle) override;

 private:
  RecoverySession& session_;
  const MarketplaceAccess& access_;
  RecoveryBackoff& backoff_;
  std::uint64_t monotonic_seconds_;
};

}  // namespace bw
