#pragma once
// The open profile's automation head, read alone: whether automatic
// pricing is on, its revision and the cycle it has open.

#include "profile/automation/tables/automation_reads.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

// Snapshot form.
StorageResult<AutomationHead> load_automation_head(ProfileHandle& handle);

}  // namespace bw
