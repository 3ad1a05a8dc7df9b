/*
 * Asks whether the live price journal is due for rotation and, if it is, rotates it against the
 * current generation, passing on a store failure from any of the three calls.
 */
#include "app/pricing/automatic/journal_rotation_step.h"

namespace bw {

PricingStepResult<bool> rotate_journal_when_due(ProfileHandle& handle, const RotationThresholds& thresholds) {
  auto due = price_journal_rotation_due(handle, thresholds);
  if (!due) return Err{PricingStepFailure::of(due.error())};
  if (!*due) return false;
  auto generation = handle.current_generation();
  if (!generation) return Err{PricingStepFailure::of(generation.error())};
  auto rotated = rotate_price_journal(handle, *generation);
  if (!rotated) return Err{PricingStepFailure::of(rotated.error())};
  return true;
}

}  // namespace bw
