#include "app/pricing/automatic/journal_rotation_step.h"

namespace bw {

PricingStepResult<bool> rotate_journal_when_due(ProfileHandle& handle, const RotationThresholds& thresholds) {
  auto due = price_journal_rotation_due(handle, thresholds);
  if (!due) return Err{PricingStepFailure::of(due.error())};
  if (!*due) return false;
  auto state = handle.read_profile_snapshot();
  if (!state) return Err{PricingStepFailure::of(state.error())};
  auto rotated = rotate_price_journal(handle, state->snapshot.generation);
  if (!rotated) return Err{PricingStepFailure::of(rotated.error())};
  return true;
}

}  // namespace bw
