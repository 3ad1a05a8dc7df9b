/*
 * Checks a result binding's ids and time together, giving Corrupt if one fails, and only then
 * parses the rig id, passing on the parser's own error.
 */
#include "profile/automation_mutations/automation_result_ids.h"

#include "profile/store/rig_ids.h"

namespace bw {

ProfileStatus validate_automation_result_ids(const AutomationResultBinding& binding) {
  if (!is_automation_opaque_id(binding.cycle_id) || !is_automation_opaque_id(binding.provider_execution_id) ||
      !is_permit_request_id(binding.permit_request_id) ||
      binding.permit_request_id == binding.provider_execution_id || !is_automation_time(binding.bound_at)) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  if (auto rig = parse_canonical_rig_id(binding.rig_id); !rig) return Err{rig.error()};
  return Ok<ProfileError>();
}

}  // namespace bw
