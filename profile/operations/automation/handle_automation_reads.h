#pragma once
// The automation reads the pricing runtime, the worker and the history view
// call on the profile handle. The head, a review, the history window and
// the newest history entry run in the snapshot form; every other read in
// the full form (read_forms.h). Failures are StorageError values: a Profile
// kind, a Platform kind of an admission recheck, or Changed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile/automation/checks/cycle_records.h"
#include "profile/automation/history/history_records.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/operations/automation/automation_head_read.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

inline constexpr std::string_view kCycleResultSql =
    "SELECT provider_execution_id,cycle_id,rig_id,currency,bound_at,bound_generation,\n"
    "         permit_request_id,outcome,resolved_at,evidence_sha256,resolved_generation\n"
    "         FROM bw_native_automation_results INDEXED BY bw_native_automation_result_cycle\n"
    "         WHERE cycle_id=?1 ORDER BY cycle_id,provider_execution_id LIMIT 2";

StorageResult<StoredAutomationReview> load_automation_review(ProfileHandle& handle, const std::string& review_id);
// Entries with terminal_at at or after `since`, newest first, after the
// cursor when one is given. AutomationIndexRequired until the history order
// index is installed.
StorageResult<std::vector<HistoryWindowEntry>> fetch_automation_history_window(
    ProfileHandle& handle, std::int64_t since, std::optional<HistoryWindowCursor> cursor, std::uint16_t page_size);
StorageResult<std::optional<AutomationHistoryEntry>> load_latest_automation_history(ProfileHandle& handle);

// Full form.
StorageResult<AutomationCycle> load_automation_cycle_state(ProfileHandle& handle, const std::string& cycle_id);
StorageResult<AutomationPolicy> load_automation_policy(ProfileHandle& handle, const std::string& policy_digest);
// The newest saved policy; none when no policy was ever saved.
StorageResult<std::optional<AutomationPolicy>> load_current_automation_policy(ProfileHandle& handle);
// The one result of the cycle, or none; a second result is Binding.
StorageResult<std::optional<AutomationResult>> load_cycle_result(ProfileHandle& handle, const std::string& cycle_id);
// More than 1000 results is Overflow.
StorageResult<std::vector<AutomationResult>> load_cycle_results(ProfileHandle& handle, const std::string& cycle_id);
StorageResult<UnresolvedResultPage> fetch_unresolved_results_page(ProfileHandle& handle,
                                                                const std::optional<std::string>& after,
                                                                std::uint16_t page_size);
// The execution ids the automatic cycles bound their results to: every
// price execution an automatic cycle started, whatever became of it.
StorageResult<std::vector<std::string>> load_automatic_execution_ids(ProfileHandle& handle);
// The live results of one cycle with the cycle's collection stage (its
// target marker).
struct CycleResultRecords {
  std::string cycle_id;
  std::optional<DigestedDocument> collection;
  std::vector<AutomationResult> results;
};
inline constexpr std::size_t kMaxListedResults = 5000;
// Every result of the live results table grouped by cycle, in cycle id
// order, in one read; more than 5000 results is Overflow.
StorageResult<std::vector<CycleResultRecords>> load_results_by_cycle(ProfileHandle& handle);
StorageResult<AutomationHistoryPage> fetch_automation_history_page(ProfileHandle& handle,
                                                                 std::optional<std::int64_t> after,
                                                                 std::uint16_t page_size, bool newest_first = false);

// The body of load_cycle_result on a loaded profile's connection: the
// results table checked against `generation`, at most two rows of the cycle
// read, the rig checked against the cycle's policy scope.
ProfileResult<std::optional<AutomationResult>> read_cycle_result(SqliteConnection& connection,
                                                                 std::uint64_t generation,
                                                                 const std::string& cycle_id);

}  // namespace bw
