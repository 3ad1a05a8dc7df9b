// Results: one per rig and currency of a cycle, bound to a provider price
// execution and resolved once.

#include "profile/automation/checks/cycle_reads.h"
#include "profile/automation/checks/cycle_records.h"
#include "profile/automation/mutations/mutation_steps.h"
#include "profile/store/anchors/anchor_relation.h"
#include "profile/store/anchors/open_anchors.h"

namespace bw {
namespace automation_write {
namespace {

// The four closing columns start as NULL. A NULL outcome is what marks the result as unresolved,
// and until it is set the cycle cannot end and no new cycle or review can start.
constexpr std::string_view kInsertResult =
    "INSERT INTO bw_native_automation_results(provider_execution_id,cycle_id,rig_id,currency,bound_at,"
    "bound_generation,permit_request_id,outcome,resolved_at,evidence_sha256,resolved_generation) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,NULL,NULL,NULL,NULL)";
// The IS NULL tests let a result be resolved once; a second attempt changes no row and cannot
// replace the first outcome or its evidence.
constexpr std::string_view kResolveResult =
    "UPDATE bw_native_automation_results SET outcome=?1,resolved_at=?2,evidence_sha256=?3,resolved_generation=?4 "
    "WHERE provider_execution_id=?5 AND outcome IS NULL AND resolved_at IS NULL AND evidence_sha256 IS NULL AND "
    "resolved_generation IS NULL";

}  // namespace

ProfileStatus insert_result(SqliteConnection& db, std::uint64_t generation, const InsertResultMutation& m) {
  const AutomationResultBinding& binding = m.binding;
  BW_TRY_STATUS(validate_automation_result_ids(binding));
  BW_TRY(auto stored, stored_generation(generation));
  // The binding gives only a cycle id, so the cycle is read to learn whether it has ended and
  // which policy its rigs belong to.
  BW_TRY(auto cycle, read_automation_cycle(db, generation, binding.cycle_id));
  // A result added after the end would stay open in a cycle whose terminal stage has already
  // tested for open results.
  if (cycle.terminal) return profile_error(ProfileErrorKind::Conflict);
  // Membership is tested against the policy the cycle started with, not against the one the head
  // names now.
  BW_TRY(auto member, scope_member_exists(db, cycle.start.policy_digest, binding.rig_id));
  if (!member) return profile_error(ProfileErrorKind::Binding);
  {
    BW_TRY(auto insert, db.statement(kInsertResult));
    BW_TRY_STATUS(insert.bind_all(binding.provider_execution_id, binding.cycle_id, binding.rig_id,
                                   pricing_currency_text(binding.currency), binding.bound_at, stored,
                                   binding.permit_request_id));
    BW_TRY_STATUS(insert.run());
  }
  BW_TRY(auto after, result_row_state(db, binding.provider_execution_id));
  return advance_open_anchor(db, generation, AnchorRelation::AutomationResults, AnchorRowState::absent(), after);
}

ProfileStatus resolve_result(SqliteConnection& db, std::uint64_t generation, const ResolveResultMutation& m) {
  const ResultResolution& resolution = m.resolution;
  if (!is_automation_time(resolution.resolved_at) || !is_automation_digest(resolution.evidence_sha256)) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  BW_TRY(auto stored, stored_generation(generation));
  // Taken before the update, because the anchor is advanced from this state to the one read
  // afterwards.
  BW_TRY(auto before, result_row_state(db, m.provider_execution_id));
  {
    BW_TRY(auto update, db.statement(kResolveResult));
    BW_TRY_STATUS(update.bind_all(result_outcome_text(resolution.outcome), resolution.resolved_at,
                                   resolution.evidence_sha256, stored, m.provider_execution_id));
    // Conflict covers both a result that is already resolved and an execution id that has no row.
    BW_TRY_STATUS(run_single_update(db, update));
  }
  BW_TRY(auto after, result_row_state(db, m.provider_execution_id));
  return advance_open_anchor(db, generation, AnchorRelation::AutomationResults, before, after);
}

}  // namespace automation_write

namespace {

// A match on any one of three identities is enough: the provider execution, the permit request, or
// the cycle, rig and currency together.
constexpr std::string_view kResultExists =
    "SELECT EXISTS(SELECT 1 FROM bw_native_automation_results WHERE provider_execution_id=?1 OR "
    "permit_request_id=?2 OR (cycle_id=?3 AND rig_id=?4 AND currency=?5))";

}  // namespace

// Tells whether a binding would collide with a stored result, resolved or not. A binding with a
// fresh execution id and permit request still gives true when its cycle already has a result for
// that rig and currency.
ProfileResult<bool> automation_result_exists(SqliteConnection& db, const AutomationResultBinding& binding) {
  BW_TRY(auto use, db.statement(kResultExists));
  BW_TRY_STATUS(use.bind_all(binding.provider_execution_id, binding.permit_request_id, binding.cycle_id,
                              binding.rig_id, pricing_currency_text(binding.currency)));
  BW_TRY_STATUS(use.step_row());
  return use.flag_column(0);
}

}  // namespace bw
