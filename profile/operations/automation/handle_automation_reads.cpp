/*
 * Serves the automation reads by giving a reader lambda to one of two wrappers, which admit the
 * handle and then call the lambda with the connection and a generation. Snapshot form readers that
 * pass the generation on ask for the verified profile, and the two that ignore it ask for None.
 * Full form readers get the generation of the profile just loaded. Rows are stepped here for the
 * execution ids, the grouped results and the single cycle result; the other reads forward to
 * shared readers.
 */
#include "profile/operations/automation/handle_automation_reads.h"

#include "profile/automation/checks/cycle_reads.h"
#include "profile/automation/checks/result_reads.h"
#include "profile/automation/history/history_reads.h"
#include "profile/operations/automation/read_forms.h"

namespace bw {
namespace {

constexpr std::string_view kAutomaticExecutionIds = "SELECT provider_execution_id FROM bw_native_automation_results";
// The column order is what decode_automation_result reads, and kCycleResultSql lists the same
// columns in the same order for the same decoder, so change them together. Sorting by cycle_id
// first keeps a cycle's rows adjacent, which the grouping in load_results_by_cycle depends on.
constexpr std::string_view kResultsByCycle =
    "SELECT provider_execution_id,cycle_id,rig_id,currency,bound_at,bound_generation,\n"
    "permit_request_id,outcome,resolved_at,evidence_sha256,resolved_generation\n"
    "FROM bw_native_automation_results ORDER BY cycle_id,provider_execution_id LIMIT ?1";

}  // namespace

// The query has no ORDER BY, so callers can't count on an order, and no limit. An empty table
// gives an empty vector.
StorageResult<std::vector<std::string>> load_automatic_execution_ids(ProfileHandle& handle) {
  return run_snapshot_form_read<std::vector<std::string>>(
      handle, SnapshotBodyLoad::None,
      [](SqliteConnection& connection, std::uint64_t) -> ProfileResult<std::vector<std::string>> {
        BW_TRY(auto use, connection.statement(kAutomaticExecutionIds));
        std::vector<std::string> ids;
        for (;;) {
          BW_TRY(auto row, use.step());
          if (!row) return ids;
          BW_TRY(auto id, use.text_column(0));
          ids.push_back(std::move(id));
        }
      });
}

StorageResult<AutomationHead> load_automation_head(ProfileHandle& handle) {
  return run_snapshot_form_read<AutomationHead>(
      handle, SnapshotBodyLoad::None,
      [](SqliteConnection& connection, std::uint64_t) { return read_automation_head(connection); });
}

// The reader needs a real generation; SnapshotBodyLoad::None would hand it 0.
StorageResult<StoredAutomationReview> load_automation_review(ProfileHandle& handle, const std::string& review_id) {
  return run_snapshot_form_read<StoredAutomationReview>(
      handle, SnapshotBodyLoad::VerifiedProfile, [&](SqliteConnection& connection, std::uint64_t generation) {
        return read_automation_review(connection, generation, review_id);
      });
}

StorageResult<std::vector<HistoryWindowEntry>> fetch_automation_history_window(
    ProfileHandle& handle, std::int64_t since, std::optional<HistoryWindowCursor> cursor, std::uint16_t page_size) {
  return run_snapshot_form_read<std::vector<HistoryWindowEntry>>(
      handle, SnapshotBodyLoad::VerifiedProfile, [&](SqliteConnection& connection, std::uint64_t generation) {
        return read_automation_history_window(connection, generation, cursor, since, page_size);
      });
}

StorageResult<std::optional<AutomationHistoryEntry>> load_latest_automation_history(ProfileHandle& handle) {
  return run_snapshot_form_read<std::optional<AutomationHistoryEntry>>(
      handle, SnapshotBodyLoad::VerifiedProfile, [](SqliteConnection& connection, std::uint64_t generation) {
        return latest_automation_history(connection, generation);
      });
}

StorageResult<AutomationCycle> load_automation_cycle_state(ProfileHandle& handle, const std::string& cycle_id) {
  return run_full_form_read<AutomationCycle>(handle, [&](SqliteConnection& connection, std::uint64_t generation) {
    return read_automation_cycle(connection, generation, cycle_id);
  });
}

StorageResult<AutomationPolicy> load_automation_policy(ProfileHandle& handle, const std::string& policy_digest) {
  return run_full_form_read<AutomationPolicy>(handle, [&](SqliteConnection& connection, std::uint64_t generation) {
    return read_automation_policy(connection, generation, policy_digest);
  });
}

StorageResult<std::optional<AutomationPolicy>> load_current_automation_policy(ProfileHandle& handle) {
  return run_full_form_read<std::optional<AutomationPolicy>>(
      handle, [](SqliteConnection& connection, std::uint64_t generation) {
        return latest_automation_policy_digest(connection, generation);
      });
}

StorageResult<std::optional<AutomationResult>> load_cycle_result(ProfileHandle& handle, const std::string& cycle_id) {
  return run_full_form_read<std::optional<AutomationResult>>(
      handle, [&](SqliteConnection& connection, std::uint64_t generation) {
        return read_cycle_result(connection, generation, cycle_id);
      });
}

StorageResult<std::vector<AutomationResult>> load_cycle_results(ProfileHandle& handle, const std::string& cycle_id) {
  return run_full_form_read<std::vector<AutomationResult>>(
      handle, [&](SqliteConnection& connection, std::uint64_t generation) {
        return list_cycle_automation_results(connection, generation, cycle_id);
      });
}

StorageResult<UnresolvedResultPage> fetch_unresolved_results_page(ProfileHandle& handle,
                                                                const std::optional<std::string>& after,
                                                                std::uint16_t page_size) {
  return run_full_form_read<UnresolvedResultPage>(
      handle, [&](SqliteConnection& connection, std::uint64_t generation) -> ProfileResult<UnresolvedResultPage> {
        // The table check comes before the listing, so a mismatch with the generation fails the
        // call instead of returning a page.
        BW_TRY_STATUS(check_result_generations(connection, generation));
        return list_unresolved_automation_results(connection, generation, after, page_size);
      });
}

StorageResult<std::vector<CycleResultRecords>> load_results_by_cycle(ProfileHandle& handle) {
  return run_full_form_read<std::vector<CycleResultRecords>>(
      handle,
      [](SqliteConnection& connection, std::uint64_t generation) -> ProfileResult<std::vector<CycleResultRecords>> {
        BW_TRY_STATUS(check_result_generations(connection, generation));
        BW_TRY(auto use, connection.statement(kResultsByCycle));
        // One row more than the limit is asked for, 5001 in all, so that a table that is too large
        // shows itself instead of being cut off silently.
        BW_TRY_STATUS(use.bind_all(kMaxListedResults + 1));
        std::vector<CycleResultRecords> cycles;
        std::size_t taken = 0;
        for (;;) {
          BW_TRY(auto row, use.step());
          if (!row) break;
          // The old value of taken is compared: rows 1 to 5000 see 0 to 4999 and pass, and row
          // 5001 sees 5000 and ends the read with Overflow before it is decoded.
          if (taken++ == kMaxListedResults) return profile_error(ProfileErrorKind::Overflow);
          BW_TRY(auto result, decode_automation_result(use, generation));
          // A group starts when the cycle id differs from the last group's, so rows with cycles A,
          // A, B give two groups holding two results and one. The empty test must come first, as
          // back() on an empty vector is undefined.
          if (cycles.empty() || cycles.back().cycle_id != result.binding.cycle_id) {
            cycles.push_back(CycleResultRecords{result.binding.cycle_id, std::nullopt, {}});
          }
          cycles.back().results.push_back(std::move(result));
        }
        // Each policy is verified once however many cycles it served.
        VerifiedPolicyScopes verified;
        for (CycleResultRecords& records : cycles) {
          // collection stays empty until this second pass, which reads each cycle once rather than
          // once per result. One cycle that fails to read fails the whole call.
          BW_TRY(auto cycle, read_automation_cycle(connection, generation, records.cycle_id, verified));
          records.collection = std::move(cycle.collection);
        }
        return cycles;
      });
}

StorageResult<AutomationHistoryPage> fetch_automation_history_page(ProfileHandle& handle,
                                                                 std::optional<std::int64_t> after,
                                                                 std::uint16_t page_size, bool newest_first) {
  return run_full_form_read<AutomationHistoryPage>(
      handle, [&](SqliteConnection& connection, std::uint64_t generation) {
        return read_automation_history_page(connection, generation, after, page_size, newest_first);
      });
}

// Returns a result only after three checks: the row names the asked cycle, no second row exists,
// and the rig belongs to the scope of the policy the cycle started with. Any of these failing is
// Binding. A cycle without a result returns none before the cycle itself is read, so none doesn't
// show that the cycle exists.
ProfileResult<std::optional<AutomationResult>> read_cycle_result(SqliteConnection& connection,
                                                                 std::uint64_t generation,
                                                                 const std::string& cycle_id) {
  BW_TRY_STATUS(check_result_generations(connection, generation));
  // Declared outside the block so that it outlives the statement, whose use ends with the block,
  // before the cycle and scope reads run on the same connection.
  std::optional<AutomationResult> result;
  {
    BW_TRY(auto use, connection.statement(kCycleResultSql));
    BW_TRY_STATUS(use.bind_all(std::string_view(cycle_id)));
    BW_TRY(auto first, use.step());
    if (!first) return std::optional<AutomationResult>{};
    BW_TRY(auto decoded, decode_automation_result(use, generation));
    if (decoded.binding.cycle_id != cycle_id) return profile_error(ProfileErrorKind::Binding);
    // The query's LIMIT 2 lets this step tell one row from several; with LIMIT 1 a duplicate would
    // go unseen.
    BW_TRY(auto second, use.step());
    if (second) return profile_error(ProfileErrorKind::Binding);
    result = std::move(decoded);
  }
  BW_TRY(auto cycle, read_automation_cycle(connection, generation, cycle_id));
  BW_TRY(auto member, scope_member_exists(connection, cycle.start.policy_digest, result->binding.rig_id));
  if (!member) return profile_error(ProfileErrorKind::Binding);
  return result;
}

}  // namespace bw
