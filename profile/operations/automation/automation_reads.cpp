/*
 * Runs each automation read as a body handed to one of two runners, which give it the profile's
 * connection and, in most cases, use its generation to check stored rows. The snapshot runner is
 * also told how much of the profile to load first; the full runner takes no such choice. The
 * wrappers hold no state and add no SQL of their own, so a failure inside a body comes back
 * through the runner. Only the single-result read has its logic here, kept apart from its wrapper
 * so that code already holding a connection can call it.
 */
#include "profile/operations/automation/automation_reads.h"

#include "profile/automation_checks/cycle_reads.h"
#include "profile/automation_checks/result_reads.h"
#include "profile/automation_history/history_reads.h"
#include "profile/operations/automation/read_forms.h"

namespace bw {

// The one read that loads nothing beforehand: the body ignores the generation, so the head is not
// compared with it here.
StoreResult<AutomationHead> load_automation_head(ProfileAccess& access) {
  return run_snapshot_form_read<AutomationHead>(
      access, SnapshotBodyLoad::None,
      [](SqliteConnection& connection, std::uint64_t) { return read_automation_head(connection); });
}

StoreResult<StoredAutomationReview> load_automation_review(ProfileAccess& access, const std::string& review_id) {
  return run_snapshot_form_read<StoredAutomationReview>(
      access, SnapshotBodyLoad::VerifiedProfile, [&](SqliteConnection& connection, std::uint64_t generation) {
        return read_automation_review(connection, generation, review_id);
      });
}

StoreResult<std::vector<HistoryWindowEntry>> fetch_automation_history_window(
    ProfileAccess& access, std::int64_t since, std::optional<HistoryWindowCursor> cursor, std::uint16_t page_size) {
  return run_snapshot_form_read<std::vector<HistoryWindowEntry>>(
      access, SnapshotBodyLoad::VerifiedProfile, [&](SqliteConnection& connection, std::uint64_t generation) {
        // The reader takes the cursor before `since`, the reverse of this function's own parameter
        // order.
        return read_automation_history_window(connection, generation, cursor, since, page_size);
      });
}

StoreResult<std::optional<AutomationHistoryEntry>> load_latest_automation_history(ProfileAccess& access) {
  return run_snapshot_form_read<std::optional<AutomationHistoryEntry>>(
      access, SnapshotBodyLoad::VerifiedProfile, [](SqliteConnection& connection, std::uint64_t generation) {
        return latest_automation_history(connection, generation);
      });
}

StoreResult<AutomationCycle> load_automation_cycle_state(ProfileAccess& access, const std::string& cycle_id) {
  return run_full_form_read<AutomationCycle>(access, [&](SqliteConnection& connection, std::uint64_t generation) {
    return read_automation_cycle(connection, generation, cycle_id);
  });
}

StoreResult<AutomationPolicy> load_automation_policy(ProfileAccess& access, const std::string& policy_digest) {
  return run_full_form_read<AutomationPolicy>(access, [&](SqliteConnection& connection, std::uint64_t generation) {
    return read_automation_policy(connection, generation, policy_digest);
  });
}

StoreResult<std::optional<AutomationPolicy>> load_current_automation_policy(ProfileAccess& access) {
  return run_full_form_read<std::optional<AutomationPolicy>>(
      access, [](SqliteConnection& connection, std::uint64_t generation) {
        return latest_automation_policy_digest(connection, generation);
      });
}

// The body is the connection-level overload below, so both ways in apply the same checks.
StoreResult<std::optional<AutomationResult>> load_cycle_result(ProfileAccess& access, const std::string& cycle_id) {
  return run_full_form_read<std::optional<AutomationResult>>(
      access, [&](SqliteConnection& connection, std::uint64_t generation) {
        return read_cycle_result(connection, generation, cycle_id);
      });
}

StoreResult<std::vector<AutomationResult>> load_cycle_results(ProfileAccess& access, const std::string& cycle_id) {
  return run_full_form_read<std::vector<AutomationResult>>(
      access, [&](SqliteConnection& connection, std::uint64_t generation) {
        return list_cycle_automation_results(connection, generation, cycle_id);
      });
}

StoreResult<UnresolvedResultPage> fetch_unresolved_results_page(ProfileAccess& access,
                                                                const std::optional<std::string>& after,
                                                                std::uint16_t page_size) {
  return run_full_form_read<UnresolvedResultPage>(
      access, [&](SqliteConnection& connection, std::uint64_t generation) -> ProfileResult<UnresolvedResultPage> {
        // The generation check comes before the listing, so a failure there returns an error and
        // no page, whichever page was asked for.
        if (auto checked = check_result_generations(connection, generation); !checked) return Err{checked.error()};
        return list_unresolved_automation_results(connection, generation, after, page_size);
      });
}

StoreResult<AutomationHistoryPage> fetch_automation_history_page(ProfileAccess& access,
                                                                 std::optional<std::int64_t> after,
                                                                 std::uint16_t page_size) {
  return run_full_form_read<AutomationHistoryPage>(
      access, [&](SqliteConnection& connection, std::uint64_t generation) {
        return read_automation_history_page(connection, generation, after, page_size);
      });
}

ProfileResult<std::optional<AutomationResult>> read_cycle_result(SqliteConnection& connection,
                                                                 std::uint64_t generation,
                                                                 const std::string& cycle_id) {
  // Checked before the cycle's row is looked up, so a failure here is reported even when the cycle
  // has no result.
  if (auto checked = check_result_generations(connection, generation); !checked) return Err{checked.error()};
  // Filled inside the block and used after it: the block ends the statement's lifetime before the
  // cycle and scope reads use the same connection.
  std::optional<AutomationResult> result;
  {
    auto use = connection.statement(kCycleResultSql);
    if (!use) return Err{use.error()};
    if (auto bound = use->bind_all(std::string_view(cycle_id)); !bound) return Err{bound.error()};
    auto first = use->step();
    if (!first) return Err{first.error()};
    // No row is a normal answer and returns before the cycle is read, so an unknown `cycle_id`
    // also gives none here, not an error.
    if (!*first) return std::optional<AutomationResult>{};
    auto decoded = decode_automation_result(*use, generation);
    if (!decoded) return Err{decoded.error()};
    if (decoded->binding.cycle_id != cycle_id) return profile_error(ProfileErrorKind::Binding);
    // The query's LIMIT 2 lets this step tell one row from several. With one row it finds nothing
    // and the result stands; with two or more it finds a row and the read fails with Binding, so
    // neither is picked. The first row is decoded before this step because stepping moves the
    // statement on.
    auto second = use->step();
    if (!second) return Err{second.error()};
    if (*second) return profile_error(ProfileErrorKind::Binding);
    result = std::move(*decoded);
  }
  auto cycle = read_automation_cycle(connection, generation, cycle_id);
  if (!cycle) return Err{cycle.error()};
  // The result names only its cycle and rig, so the policy comes from the cycle's start. A rig
  // outside that policy's scope makes the stored rows disagree, which is Binding. `result` holds a
  // value here, since the empty case has returned.
  auto member = scope_member_exists(connection, cycle->start.policy_digest, result->binding.rig_id);
  if (!member) return Err{member.error()};
  if (!*member) return profile_error(ProfileErrorKind::Binding);
  return result;
}

}  // namespace bw
