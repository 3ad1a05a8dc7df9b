// Enabling, stopping and rescheduling automatic pricing: compare-and-set
// updates of the single head row, each guarded by the revision the caller
// read.

#include "profile/automation/tables/automation_reads.h"
#include "profile/automation/mutations/mutation_steps.h"

namespace bw::automation_write {
namespace {

// Refused while a cycle is active, so the policy cannot change under a running cycle. It does not
// test enabled, so it can also move an enabled head to another policy.
constexpr std::string_view kEnable =
    "UPDATE bw_native_automation_head SET revision=revision+1,policy_digest=?1,enabled=1,due_at=?2,"
    "backoff_until=NULL WHERE id=1 AND revision=?3 AND active_cycle_id IS NULL";
// Leaves active_cycle_id alone, so a running cycle stays on the head until its terminal stage.
// Raising stop_generation makes kStartOnHead refuse starts that carry the earlier value.
constexpr std::string_view kStop =
    "UPDATE bw_native_automation_head SET revision=revision+1,enabled=0,stop_generation=stop_generation+1,"
    "due_at=NULL,backoff_until=NULL WHERE id=1 AND revision=?1";
// Both times are replaced together, so a caller that wants to keep one has to pass it again. A
// stopped head matches nothing and gives Conflict.
constexpr std::string_view kReschedule =
    "UPDATE bw_native_automation_head SET revision=revision+1,due_at=?1,backoff_until=?2 "
    "WHERE id=1 AND revision=?3 AND enabled=1";

// An absent time is valid; only a present one is range-checked.
bool is_valid_optional_time(const std::optional<std::int64_t>& time) { return !time || is_automation_time(*time); }

}  // namespace

ProfileStatus enable_automation(SqliteConnection& db, std::uint64_t generation, const EnableAutomationMutation& m) {
  // Read before the update, so the head is never pointed at a policy that fails its own read.
  BW_TRY_STATUS(read_automation_policy(db, generation, m.policy_digest));
  if (!is_valid_optional_time(m.due_at)) return profile_error(ProfileErrorKind::Corrupt);
  {
    BW_TRY(auto update, db.statement(kEnable));
    BW_TRY_STATUS(update.bind_all(m.policy_digest, m.due_at, m.expected_revision));
    BW_TRY_STATUS(run_single_update(db, update));
  }
  return finish_head_change(db);
}

ProfileStatus stop_automation(SqliteConnection& db, const StopAutomationMutation& m) {
  {
    BW_TRY(auto update, db.statement(kStop));
    BW_TRY_STATUS(update.bind(1, m.expected_revision));
    // Conflict here means the head has moved on from expected_revision.
    BW_TRY_STATUS(run_single_update(db, update));
  }
  return finish_head_change(db);
}

ProfileStatus reschedule_automation(SqliteConnection& db, const RescheduleAutomationMutation& m) {
  if (!is_valid_optional_time(m.due_at) || !is_valid_optional_time(m.backoff_until)) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  {
    BW_TRY(auto update, db.statement(kReschedule));
    BW_TRY_STATUS(update.bind_all(m.due_at, m.backoff_until, m.expected_revision));
    BW_TRY_STATUS(run_single_update(db, update));
  }
  return finish_head_change(db);
}

}  // namespace bw::automation_write
