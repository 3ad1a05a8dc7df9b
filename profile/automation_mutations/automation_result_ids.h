#pragma once
// The identifier rules of a result binding, checked before it is stored.

#include "profile/automation/automation_records.h"
#include "profile/profile_error.h"

namespace bw {

// cycle_id and provider_execution_id opaque ids, permit_request_id 16 to
// 128 of the same alphabet and not the provider execution id, bound_at at
// least 1, rig_id a canonical rig id; Corrupt otherwise.
ProfileStatus validate_automation_result_ids(const AutomationResultBinding& binding);

}  // namespace bw
