#pragma once
// The automatic-pricing preparation of an exact rig scope as the worker
// keeps it: its stage, notice, counters and deadline, the stage changes
// that stop, cancel or delay it, and the progress text the pricing
// readiness shows while it runs. Preparation never changes a price.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bw {

enum class PreparationStage : std::uint8_t {
  Idle = 0,
  ConfirmNames = 1,
  ProveOwnership = 2,
  CheckPendingControl = 3,
  RenewControl = 4,
  AcquireControl = 5,
  RefreshListings = 6,
  Waiting = 7,
  Ready = 8,
  Blocked = 9,
  Stopped = 10,
  Cancelled = 11,
};

// Stages 1 to 7: only they carry a meaningful deadline.
bool is_active_stage(PreparationStage stage);

struct PreparationNotice {
  enum class Tag : std::uint8_t { NeedsConfirmation = 0, CredentialsMissing = 1, HeldElsewhere = 2, NeedsAttention = 3 };
  Tag tag = Tag::NeedsAttention;
  std::vector<std::string> rig_ids;  // NeedsConfirmation and HeldElsewhere only
  friend bool operator==(const PreparationNotice&, const PreparationNotice&) = default;
};

struct PreparationState {
  std::optional<PreparationNotice> notice;
  std::vector<std::string> scope_rig_ids;
  std::string scope_digest;
  std::optional<std::string> stage_text;  // the rig a controller step works on
  std::optional<std::uint64_t> sequence;
  std::uint64_t rigs_total = 0;
  PreparationStage stage = PreparationStage::Idle;
  std::vector<std::string> confirmed_rig_ids;
  bool verified_rigs = false;  // a signed rig verification was adopted
  std::chrono::nanoseconds deadline{0};  // monotonic
  bool renewal_in_progress = false;
  bool confirmation_outstanding = false;
  bool retry_blocked = false;
  bool snapshot_scan_failed = false;  // not rescanned until a scan succeeds
  std::optional<std::string> accepted_receipt_id;
  std::optional<std::string> confirmation_request_text;
};

// What the window is shown of the preparation.
struct PreparationView {
  std::optional<PreparationNotice> notice;
  std::vector<std::string> scope_rig_ids;
  std::string scope_digest;
  std::optional<std::string> stage_text;
  std::optional<std::uint64_t> sequence;
  std::uint64_t rigs_ready = 0;
  std::uint64_t rigs_total = 0;
  std::uint64_t seconds_remaining = 0;  // active stages only
  PreparationStage stage = PreparationStage::Idle;
};

// Whole seconds from `now` to `deadline`, rounded up; 0 once passed.
std::uint64_t seconds_until(std::chrono::nanoseconds deadline, std::chrono::nanoseconds now);

PreparationView build_preparation_view(const PreparationState& state, std::uint64_t rigs_ready,
                                       std::chrono::nanoseconds now);

// Nothing while idle. A final stage empties the confirmed rigs and ends a
// renewal. True when the stage changed (the caller publishes).
bool set_preparation_stage(PreparationState& state, PreparationStage stage, std::optional<std::string> stage_text,
                           std::optional<PreparationNotice> notice);

// The owner's cancel of preparation `sequence`; false (nothing changed)
// for another preparation or a stage outside 1 to 10. The caller sets the
// cancellation status text.
bool cancel_pricing_preparation(PreparationState& state, std::uint64_t sequence);
inline constexpr const char* kPreparationCancelledText =
    "Automatic-pricing preparation cancelled. Completed evidence and pending journals were retained; Auto remains "
    "off.";

struct PreparationProgress {
  std::string text;
  std::uint64_t seconds = 0;
};
// The progress the readiness shows while Auto stays on; none while blocked,
// not connected, confirming, blocked, stopped or cancelled, or before a
// verification was adopted (unless a renewal runs).
std::optional<PreparationProgress> describe_preparation_progress(const PreparationState& state, bool account_ready,
                                                                 std::chrono::nanoseconds now);

// After a failed rig verification of kind `kind` (0 unreachable, 1-4
// rejected or not enabled, 5, 6 and 11 not validated, 7 busy, 8 session
// stopped, 9 budget draining, 10 local verification expired). Acts only in
// stages 1 to 7 and returns whether it did.
bool defer_verification_retry(PreparationState& state, std::uint8_t kind, std::uint64_t retry_seconds,
                              std::chrono::nanoseconds now);
// The recheck when no stage is active: at least 30 seconds.
void schedule_verification_recheck(PreparationState& state, std::uint8_t kind, std::uint64_t retry_seconds,
                                   std::chrono::nanoseconds now);

}  // namespace bw
