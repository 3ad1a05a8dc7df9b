/*
 * Moves one pricing preparation through its stages and turns it into what the window and the
 * readiness text show. The state is the caller's PreparationState and the current time is passed
 * in, so nothing here reads a clock. A failed verification handed to defer_verification_retry
 * either stops the preparation or sets a new deadline, which the view and the progress text later
 * turn into seconds left.
 */
#include "app/worker_state/preparation_state.h"

#include <algorithm>
#include <limits>

namespace bw {
namespace {

using std::chrono::nanoseconds;
using Rep = nanoseconds::rep;

constexpr std::uint64_t kBusyRetrySeconds = 30;
constexpr std::uint64_t kMinimumRecheckSeconds = 30;

bool is_final_stage(PreparationStage stage) {
  return stage == PreparationStage::Ready || stage == PreparationStage::Blocked ||
         stage == PreparationStage::Stopped || stage == PreparationStage::Cancelled;
}

// now + seconds, or none when the clock cannot hold it.
std::optional<nanoseconds> after(nanoseconds now, std::uint64_t seconds) {
  // Checked before the conversion to nanoseconds, whose multiplication by a billion would
  // otherwise overflow.
  constexpr std::uint64_t kMaxSeconds = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max() / 1'000'000'000);
  if (seconds > kMaxSeconds) return std::nullopt;
  const nanoseconds delay = std::chrono::seconds(static_cast<Rep>(seconds));
  // Compared by subtraction, since `now + delay` could itself overflow.
  if (now > nanoseconds::max() - delay) return std::nullopt;
  return now + delay;
}

// These kinds end an active preparation; the others, 0, 7, 9 and 10 among them, lead to a timed
// retry.
bool stops_preparation(std::uint8_t kind) {
  return (kind >= 1 && kind <= 6) || kind == 8 || kind == 11;
}

}  // namespace

bool is_active_stage(PreparationStage stage) {
  const auto value = static_cast<std::uint8_t>(stage);
  return value >= 1 && value <= 7;
}

std::uint64_t seconds_until(nanoseconds deadline, nanoseconds now) {
  if (deadline <= now) return 0;
  // The difference of two instants may pass the range; it then saturates.
  if (now < nanoseconds::zero() && deadline > nanoseconds::max() + now) return std::numeric_limits<std::uint64_t>::max();
  const auto left = static_cast<std::uint64_t>((deadline - now).count());
  // Rounds up, so 0 appears only once the deadline is reached: 1,500,000,000 ns left gives 1 + 1 =
  // 2, and exactly 2,000,000,000 gives 2.
  return left / 1'000'000'000 + (left % 1'000'000'000 != 0 ? 1 : 0);
}

PreparationView build_preparation_view(const PreparationState& state, std::uint64_t rigs_ready, nanoseconds now) {
  PreparationView view;
  view.notice = state.notice;
  view.scope_rig_ids = state.scope_rig_ids;
  view.scope_digest = state.scope_digest;
  view.stage_text = state.stage_text;
  view.sequence = state.sequence;
  view.rigs_ready = rigs_ready;
  // Taken from the scope list, not from the state's own `rigs_total`.
  view.rigs_total = state.scope_rig_ids.size();
  view.seconds_remaining = is_active_stage(state.stage) ? seconds_until(state.deadline, now) : 0;
  view.stage = state.stage;
  return view;
}

bool set_preparation_stage(PreparationState& state, PreparationStage stage, std::optional<std::string> stage_text,
                           std::optional<PreparationNotice> notice) {
  // An idle state cannot be started through here; the caller gets false and has nothing to
  // publish.
  if (state.stage == PreparationStage::Idle) return false;
  if (is_final_stage(stage)) {
    state.confirmed_rig_ids.clear();
    state.renewal_in_progress = false;
  }
  state.stage = stage;
  state.stage_text = std::move(stage_text);
  state.notice = std::move(notice);
  return true;
}

bool cancel_pricing_preparation(PreparationState& state, std::uint64_t sequence) {
  const auto stage = static_cast<std::uint8_t>(state.stage);
  // A state without a sequence matches no number, so it is refused too. Ready, Blocked and Stopped
  // can still be cancelled; Idle and Cancelled cannot.
  if (state.sequence != sequence || stage < 1 || stage > 10) return false;
  state.renewal_in_progress = false;
  state.confirmed_rig_ids.clear();
  state.confirmation_outstanding = false;
  state.accepted_receipt_id.reset();
  state.confirmation_request_text.reset();
  state.retry_blocked = false;
  state.stage = PreparationStage::Cancelled;
  state.stage_text.reset();
  state.notice.reset();
  return true;
}

std::optional<PreparationProgress> describe_preparation_progress(const PreparationState& state, bool account_ready,
                                                                 nanoseconds now) {
  using S = PreparationStage;
  if (state.retry_blocked || !account_ready) return std::nullopt;
  if (state.stage == S::ConfirmNames || state.stage == S::Blocked || state.stage == S::Stopped ||
      state.stage == S::Cancelled) {
    return std::nullopt;
  }
  // A running renewal is reported even before any verification was adopted.
  if (!state.verified_rigs && !state.renewal_in_progress) return std::nullopt;
  PreparationProgress progress;
  switch (state.stage) {
    case S::ProveOwnership:
      progress.text = "Refreshing rig ownership";
      break;
    case S::CheckPendingControl:
      progress.text = "Checking the previous rig-control request";
      break;
    case S::RenewControl:
    case S::AcquireControl:
      progress.text = "Refreshing rig control";
      break;
    case S::RefreshListings:
      progress.text = "Refreshing listing prices and rental status";
      break;
    default:
      progress.text = "Refreshing rig status and price permissions";
      break;
  }
  // The recheck sets this deadline without changing the stage, so the seconds are also given in
  // Idle and Ready, unlike in the view.
  progress.seconds = seconds_until(state.deadline, now);
  return progress;
}

bool defer_verification_retry(PreparationState& state, std::uint8_t kind, std::uint64_t retry_seconds,
                              nanoseconds now) {
  if (!is_active_stage(state.stage)) return false;
  if (stops_preparation(kind)) {
    state.retry_blocked = true;
    set_preparation_stage(state, PreparationStage::Stopped, std::nullopt,
                          PreparationNotice{PreparationNotice::Tag::NeedsAttention, {}});
    return true;
  }
  // Busy ignores the given delay. For the other kinds a delay of 0 becomes 1 second, so the new
  // deadline is always later than `now`.
  std::uint64_t delay = kind == 7 ? kBusyRetrySeconds : retry_seconds;
  delay = std::max<std::uint64_t>(delay, 1);
  if (auto next = after(now, delay)) {
    state.deadline = *next;
  } else {
    state.retry_blocked = true;  // the deadline stays as it was
  }
  // A preparation waiting for name confirmation keeps its stage, text and notice; only its
  // deadline moves.
  if (state.stage != PreparationStage::ConfirmNames) {
    state.stage = PreparationStage::Waiting;
    state.stage_text.reset();
    state.notice.reset();
  }
  return true;
}

void schedule_verification_recheck(PreparationState& state, std::uint8_t kind, std::uint64_t retry_seconds,
                                   nanoseconds now) {
  const bool uses_retry = kind == 0 || kind == 9 || kind == 10;
  // Kind 9 with 12 seconds waits 30 and with 90 waits 90; kind 7 waits 30 whatever was given.
  // Kinds that would stop an active preparation are merely rechecked here.
  const std::uint64_t delay = std::max(uses_retry ? retry_seconds : kBusyRetrySeconds, kMinimumRecheckSeconds);
  if (auto next = after(now, delay)) {
    state.deadline = *next;
  } else {
    state.retry_blocked = true;
  }
}

}  // namespace bw
