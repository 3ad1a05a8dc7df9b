/*
 * Answers false both for a missing cap and for a comparison without a result.
 */
#include "app/pricing/apply/step_cap_check.h"

#include "core/pricing/price_movement.h"

namespace bw {

bool within_saved_step_cap(const AutomationPolicy& policy, std::string_view listed, std::string_view candidate) {
  // Must come first, because the next line dereferences the optional cap.
  if (!policy.controls.max_step_percent) return false;
  return within_change_cap(listed, candidate, *policy.controls.max_step_percent).value_or(false);
}

}  // namespace bw
