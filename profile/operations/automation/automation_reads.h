#pragma once
// The automation reads the pricing runtime, the worker and the history view
// call on the profile handle. The head, a review, the history window and
// the newest history entry run in the snapshot form; every other read in
// the full form (read_forms.h). Failures are StoreError values: a Profile
// kind, a Platform kind of an admission recheck, or Changed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile/automation/automation_reads.h"
#include "profile/automation_checks/cycle_records.h"
#include "profile/automation_history/history_records.h"
#include "profile/documents/automation_policy.h"
#include "profile/operations/automation/profile_access.h"

namespace bw {

inline constexpr std::string_view kCycleResultSql =
    "SELECT provider_execution_id,cycle_id,rig_id,currency,bound_at,bound_generation,\n"
    "         permit_request_id,outcome,resolved_at,evidence_sha256,resolved_generation\n"
    "         FROM bw_native_automation_results INDEXED BY bw_native_automation_result_cycle\n"
    "         WHERE cycle_id=?1 ORDER BY cycle_id,provider_execution_id LIMIT 2";

// Snapshot form.
StoreResult<AutomationHead> load_automation_head(ProfileAccess& access);
StoreResult<StoredAutomationReview> load_automation_review(ProfileAccess& access, const std::string& review_id);
// Entries with terminal_at at or after `since`, newest first, after the
// cursor when one is given. AutomationIndexRequired until the history order
// index is installed.
StoreResult<std::vector<HistoryWindowEntry>> fetch_automation_history_window(
    ProfileAccess& access, std::int64_t since, std::optional<HistoryWindowCursor> cursor, std::uint16_t page_size);
StoreResult<std::optional<AutomationHistoryEntry>> load_latest_automation_history(ProfileAccess& access);

// Full form.
StoreResult<AutomationCycle> load_automation_cycle_state(ProfileAccess& access, const std::string& cycle_id);
StoreResult<AutomationPolicy> load_automation_policy(ProfileAccess& access, const std::string& policy_digest);
// The newest saved policy; none when no policy was ever saved.
StoreResult<std::optional<AutomationPolicy>> load_current_automation_policy(ProfileAccess& access);
// The one result of the cycle, or none; a second result is Binding.
StoreResult<std::optional<AutomationResult>> load_cycle_result(ProfileAccess& access, const std::string& cycle_id);
// More than 1000 results is Overflow.
StoreResult<std::vector<AutomationResult>> load_cycle_results(ProfileAccess& access, const std::string& cycle_id);
StoreResult<UnresolvedResultPage> fetch_unresolved_results_page(ProfileAccess& access,
                                                                const std::optional<std::string>& after,
                                                                std::uint16_t page_size);
StoreResult<AutomationHistoryPage> fetch_automation_history_page(ProfileAccess& access,
                                                                 std::optional<std::int64_t> after,
                                                                 std::uint16_t page_size);

// The body of load_cycle_result on a loaded profile's connection: the
// results table checked against `generation`, at most two rows of the cycle
// read, the rig checked against the cycle's policy scope.
ProfileResult<std::optional<AutomationResult>> read_cycle_result(SqliteConnection& connection,
                                                                 std::uint64_t generation,
                                                                 const std::string& cycle_id);

}  // namespace bw
