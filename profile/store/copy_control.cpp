/*
 * Decides whether a copy has to stop, by cancel flag or deadline, and maps a profile error to a
 * stop reason.
 */
#include "profile/store/copy_control.h"

namespace bw {

bool copy_step_should_stop(const CopyControl& control) { return copy_stop_before_result(control, {}).has_value(); }

std::optional<CopyStop> copy_stop_before_result(const CopyControl& control, std::string_view label) {
  // Tested before the clock, so a cancelled copy past its deadline reports Cancelled.
  if (control.cancel && control.cancel->load(std::memory_order_acquire)) {
    return CopyStop{CopyStopReason::Cancelled, label};
  }
  const PacingClock& clock = control.clock != nullptr ? *control.clock : system_pacing_clock();
  // Reaching the deadline exactly already counts as expired.
  if (clock.monotonic() >= control.deadline) return CopyStop{CopyStopReason::Expired, label};
  return std::nullopt;
}

CopyStopReason classify_copy_failure(ProfileError error) {
  return error.kind == ProfileErrorKind::InUse ? CopyStopReason::Busy : CopyStopReason::Failed;
}

}  // namespace bw
