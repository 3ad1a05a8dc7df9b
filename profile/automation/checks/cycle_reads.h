#pragma once
// The checked reads of one automation cycle and of the newest history row.
// Both take a generation bound: a stored generation outside 1 to the bound
// is Binding. They write nothing and run inside the caller's transaction.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "profile/automation/checks/cycle_records.h"
#include "profile/profile_error.h"

namespace bw {

// The scope digest of each policy one read has already read and verified,
// by policy digest. It lives for one read inside one transaction only, so
// that a read of many cycles verifies each distinct policy once; a policy
// that failed is never entered.
using VerifiedPolicyScopes = std::map<std::string, std::string, std::less<>>;

// The cycle stored under `cycle_id` (not stored: Database), its stage
// columns checked in pairs, its policy read and its scope digest compared,
// and every stage document checked against its digest.
ProfileResult<AutomationCycle> read_automation_cycle(SqliteConnection& db, std::uint64_t generation,
                                                     const std::string& cycle_id);

// The same read, taking the policy's verified scope digest from `verified`
// when this read already verified it, and entering it there otherwise.
ProfileResult<AutomationCycle> read_automation_cycle(SqliteConnection& db, std::uint64_t generation,
                                                     const std::string& cycle_id, VerifiedPolicyScopes& verified);

// The history row with the highest id, checked against its cycle's
// terminal; nothing when the history is empty.
ProfileResult<std::optional<AutomationHistoryEntry>> latest_automation_history(SqliteConnection& db,
                                                                               std::uint64_t generation);

}  // namespace bw
