/*
 * Loads the head on each call and checks that this succeeded before reading its flag.
 */
#include "app/presentation/automation_state.h"

#include "profile/operations/automation/automation_reads.h"

namespace bw {

bool is_automation_enabled(ProfileHandle& handle) {
  const auto head = load_automation_head(handle);
  return head.ok() && head->enabled;
}

}  // namespace bw
