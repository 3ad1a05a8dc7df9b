// Cycles: started on the head by compare-and-set, given each stage once,
// and ended by a terminal stage that copies the outcome into the history
// and frees the head.

#include <type_traits>

#include "profile/automation/checks/cycle_reads.h"
#include "profile/automation/mutations/mutation_steps.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/store/anchors/anchor_relation.h"
#include "profile/store/anchors/open_anchors.h"

namespace bw::automation_write {
namespace {

// The compare-and-set that starts a cycle. Every condition has to hold on the one head row, or no
// row changes and run_single_update reports Conflict. With the head at revision 7, a start that
// read 7 leaves it at 8, so a second start that also read 7 matches nothing. The stop_generation
// test refuses a start planned before a stop, even if automation was enabled again since.
constexpr std::string_view kStartOnHead =
    "UPDATE bw_native_automation_head SET revision=revision+1,active_cycle_id=?1 WHERE id=1 AND revision=?2 AND "
    "enabled=1 AND policy_digest=?3 AND stop_generation=?4 AND active_cycle_id IS NULL";
// The stage and terminal columns are not named here, so they take their defaults; the updates
// below match only while those columns are NULL.
constexpr std::string_view kInsertCycle =
    "INSERT INTO bw_native_automation_cycles(cycle_id,policy_digest,scope_digest,head_revision,stop_generation,"
    "started_at,started_generation) VALUES(?1,?2,?3,?4,?5,?6,?7)";
// Document and digest are written together and only over NULLs, so a repeated stage changes no row
// and ends as Conflict instead of replacing the first value.
constexpr std::string_view kSetCollection =
    "UPDATE bw_native_automation_cycles SET collection=?1,collection_sha256=?2 WHERE cycle_id=?3 AND "
    "collection IS NULL AND collection_sha256 IS NULL AND terminal_outcome IS NULL";
// Request and reply go in with one statement, so this stage cannot leave a request recorded
// without its reply.
constexpr std::string_view kSetRecommendation =
    "UPDATE bw_native_automation_cycles SET recommendation_request=?1,recommendation_request_sha256=?2,"
    "recommendation_reply=?3,recommendation_reply_sha256=?4 WHERE cycle_id=?5 AND recommendation_request IS NULL "
    "AND recommendation_request_sha256 IS NULL AND recommendation_reply IS NULL AND recommendation_reply_sha256 IS "
    "NULL AND terminal_outcome IS NULL";
// Holding sets a code but no terminal column, so a held cycle still occupies the head until a
// terminal stage frees it.
constexpr std::string_view kSetHeld =
    "UPDATE bw_native_automation_cycles SET held_code=?1 WHERE cycle_id=?2 AND held_code IS NULL AND "
    "terminal_outcome IS NULL";
constexpr std::string_view kSetPrepared =
    "UPDATE bw_native_automation_cycles SET prepared=?1,prepared_sha256=?2 WHERE cycle_id=?3 AND prepared IS NULL "
    "AND prepared_sha256 IS NULL AND terminal_outcome IS NULL";
// A result counts as unresolved while its outcome is NULL. This looks at one cycle only, unlike
// refuse_unresolved_results, which looks at all of them.
constexpr std::string_view kCycleUnresolved =
    "SELECT EXISTS(SELECT 1 FROM bw_native_automation_results WHERE cycle_id=?1 AND outcome IS NULL)";
// Once terminal_outcome is set, the stage updates above stop matching as well, so this statement
// also closes the cycle to later stages.
constexpr std::string_view kSetTerminal =
    "UPDATE bw_native_automation_cycles SET terminal_outcome=?1,terminal_at=?2,terminal_detail=?3,"
    "terminal_generation=?4 WHERE cycle_id=?5 AND terminal_outcome IS NULL AND terminal_at IS NULL AND "
    "terminal_detail IS NULL AND terminal_generation IS NULL";
constexpr std::string_view kNextHistoryId = "SELECT COALESCE(MAX(history_id),0)+1 FROM bw_native_automation_history";
constexpr std::string_view kInsertHistory =
    "INSERT INTO bw_native_automation_history(history_id,cycle_id,outcome,terminal_at,detail_code,"
    "recorded_generation) VALUES(?1,?2,?3,?4,?5,?6)";
// Matched by the active cycle and not by a revision, because a terminal stage carries none. It
// does not look at enabled either, so a cycle that was running when automation was stopped can
// still end.
constexpr std::string_view kFreeHead =
    "UPDATE bw_native_automation_head SET revision=revision+1,active_cycle_id=NULL WHERE id=1 AND "
    "active_cycle_id=?1";

// The checks a stage passes before any statement runs.
ProfileStatus check_stage(const CycleStage& stage) {
  // The branch is picked at compile time for each alternative of the variant. The last else serves
  // TerminalStage, so a new kind of stage needs its own branch above it.
  return std::visit(
      [](const auto& s) -> ProfileStatus {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, CollectionStage>) {
          return check_digested_document(s.collection);
        } else if constexpr (std::is_same_v<S, RecommendationStage>) {
          // Both documents have to pass; the reply is not looked at when the request fails.
          BW_TRY_STATUS(check_digested_document(s.request));
          return check_digested_document(s.reply);
        } else if constexpr (std::is_same_v<S, HeldStage>) {
          if (!is_automation_code(s.code)) return profile_error(ProfileErrorKind::Corrupt);
          return Ok<ProfileError>();
        } else if constexpr (std::is_same_v<S, PreparedStage>) {
          return check_digested_document(s.prepared);
        } else {
          if (!is_automation_time(s.terminal_at) || !is_automation_code(s.detail_code)) {
            return profile_error(ProfileErrorKind::Corrupt);
          }
          return Ok<ProfileError>();
        }
      },
      stage);
}

// A terminal stage: refused while a result of the cycle is unresolved; the
// cycle's terminal columns, a history row and the freed head.
ProfileStatus write_terminal(SqliteConnection& db, std::uint64_t generation, std::int64_t stored,
                             const std::string& cycle_id, const TerminalStage& terminal) {
  {
    // This test comes before any write. Results are resolved through resolve_result first, and
    // only then can their cycle end.
    BW_TRY(auto unresolved, db.statement(kCycleUnresolved));
    BW_TRY_STATUS(unresolved.bind(1, cycle_id));
    BW_TRY_STATUS(unresolved.step_row());
    BW_TRY(auto any, unresolved.flag_column(0));
    if (any) return profile_error(ProfileErrorKind::Conflict);
  }
  // The same text goes into the cycle row and the history row, so the two records of the outcome
  // agree.
  const std::string_view outcome = cycle_outcome_text(terminal.outcome);
  {
    BW_TRY(auto update, db.statement(kSetTerminal));
    BW_TRY_STATUS(update.bind_all(outcome, terminal.terminal_at, terminal.detail_code, stored, cycle_id));
    // No row changes when the cycle already has a terminal outcome, and the Conflict returned here
    // keeps a second history row from being added.
    BW_TRY_STATUS(run_single_update(db, update));
  }
  BW_TRY(auto history_id, next_table_id(db, kNextHistoryId));
  {
    BW_TRY(auto insert, db.statement(kInsertHistory));
    BW_TRY_STATUS(insert.bind_all(history_id, cycle_id, outcome, terminal.terminal_at, terminal.detail_code, stored));
    BW_TRY_STATUS(insert.run());
  }
  {
    // The new history row is read back and anchored as a change from absent to its stored state.
    // The cycle row changed above is anchored later, by record_cycle_stage, which holds its state
    // from before the update.
    BW_TRY(auto after, history_row_state(db, history_id));
    BW_TRY_STATUS(advance_open_anchor(db, generation, AnchorRelation::AutomationHistory,
                                      AnchorRowState::absent(), after));
  }
  // The head change is covered by the anchor-set digest that the cycle's own
  // advance rewrites next.
  BW_TRY(auto update, db.statement(kFreeHead));
  // Conflict here means the head does not name this cycle as active. The revision also goes up, so
  // a caller holding the earlier head revision has to read it again before its next change.
  BW_TRY_STATUS(update.bind(1, cycle_id));
  return run_single_update(db, update);
}

// Writes one stage whose values check_stage has already accepted. The terminal stage leaves early
// because it touches three tables; the others are each a single update of the cycle row.
ProfileStatus write_stage(SqliteConnection& db, std::uint64_t generation, std::int64_t stored,
                          const std::string& cycle_id, const CycleStage& stage) {
  if (const auto* terminal = std::get_if<TerminalStage>(&stage)) {
    return write_terminal(db, generation, stored, cycle_id, *terminal);
  }
  // The statement chosen here and the values bound below have to stay in step: collection and
  // prepared take three values, recommendation five and held two, with the cycle id last in each.
  std::string_view sql;
  if (std::holds_alternative<CollectionStage>(stage)) sql = kSetCollection;
  if (std::holds_alternative<RecommendationStage>(stage)) sql = kSetRecommendation;
  if (std::holds_alternative<HeldStage>(stage)) sql = kSetHeld;
  if (std::holds_alternative<PreparedStage>(stage)) sql = kSetPrepared;
  BW_TRY(auto update, db.statement(sql));
  if (const auto* collection = std::get_if<CollectionStage>(&stage)) {
    const DigestedDocument& document = collection->collection;
    BW_TRY_STATUS(update.bind_all(document.document, document.sha256, cycle_id));
  } else if (const auto* recommendation = std::get_if<RecommendationStage>(&stage)) {
    const DigestedDocument& request = recommendation->request;
    const DigestedDocument& reply = recommendation->reply;
    BW_TRY_STATUS(update.bind_all(request.document, request.sha256, reply.document, reply.sha256, cycle_id));
  } else if (const auto* held = std::get_if<HeldStage>(&stage)) {
    BW_TRY_STATUS(update.bind_all(held->code, cycle_id));
  } else {
    // std::get throws if the stage is not a PreparedStage, so this branch relies on the other
    // kinds having been taken above.
    const DigestedDocument& document = std::get<PreparedStage>(stage).prepared;
    BW_TRY_STATUS(update.bind_all(document.document, document.sha256, cycle_id));
  }
  return run_single_update(db, update);
}

}  // namespace

// Starts a cycle in a fixed order: plain value checks, the wait for open results, the policy and
// its scope, the head, then the cycle row and its anchor. The head claim comes before the insert,
// so a stale or competing start is refused before a cycle row exists.
ProfileStatus start_cycle(SqliteConnection& db, std::uint64_t generation, const StartCycleMutation& m) {
  const CycleStart& cycle = m.cycle;
  if (!is_automation_opaque_id(cycle.cycle_id) || !is_automation_digest(cycle.policy_digest) ||
      !is_automation_digest(cycle.scope_digest) || !is_automation_time(cycle.started_at)) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  BW_TRY(auto stored, stored_generation(generation));
  // One unresolved result of any earlier cycle is enough to block a new start.
  BW_TRY_STATUS(refuse_unresolved_results(db));
  BW_TRY(auto policy, read_automation_policy(db, generation, cycle.policy_digest));
  // The caller's scope digest has to be the one of the named policy; a valid digest of some other
  // scope gives Binding.
  if (policy.scope_digest != cycle.scope_digest) return profile_error(ProfileErrorKind::Binding);
  {
    BW_TRY(auto update, db.statement(kStartOnHead));
    BW_TRY_STATUS(update.bind_all(cycle.cycle_id, cycle.head_revision, cycle.policy_digest,
                                   cycle.stop_generation));
    BW_TRY_STATUS(run_single_update(db, update));
  }
  {
    BW_TRY(auto insert, db.statement(kInsertCycle));
    // The head_revision kept in the row is the one the caller read, before the claim raised it: a
    // start on revision 7 stores 7 while the head now holds 8.
    BW_TRY_STATUS(insert.bind_all(cycle.cycle_id, cycle.policy_digest, cycle.scope_digest, cycle.head_revision,
                                   cycle.stop_generation, cycle.started_at, stored));
    BW_TRY_STATUS(insert.run());
  }
  BW_TRY(auto after, cycle_row_state(db, cycle.cycle_id));
  // The head was changed without finish_head_change; this advance rewrites the anchor-set digest
  // that covers it, so it has to follow the head update.
  BW_TRY_STATUS(advance_open_anchor(db, generation, AnchorRelation::AutomationCycles, AnchorRowState::absent(), after));
  // The value is dropped; the read is made for its checks, so a row that does not read back fails
  // the start.
  BW_TRY_STATUS(read_automation_cycle(db, generation, cycle.cycle_id));
  return Ok<ProfileError>();
}

// Takes the row's state, writes the stage, takes the state again and advances the anchor from the
// first to the second. The cycle is read with its checks both before and after the change.
ProfileStatus record_cycle_stage(SqliteConnection& db, std::uint64_t generation,
                                 const RecordCycleStageMutation& m) {
  BW_TRY_STATUS(check_stage(m.stage));
  BW_TRY(auto stored, stored_generation(generation));
  BW_TRY_STATUS(read_automation_cycle(db, generation, m.cycle_id));
  // Has to be taken before write_stage, since the update overwrites the state that the anchor is
  // advanced from.
  BW_TRY(auto before, cycle_row_state(db, m.cycle_id));
  BW_TRY_STATUS(write_stage(db, generation, stored, m.cycle_id, m.stage));
  BW_TRY(auto after, cycle_row_state(db, m.cycle_id));
  // For a terminal stage the history anchor has already been advanced inside write_terminal, and
  // this advance also brings the freed head under the digest.
  BW_TRY_STATUS(advance_open_anchor(db, generation, AnchorRelation::AutomationCycles, before, after));
  BW_TRY_STATUS(read_automation_cycle(db, generation, m.cycle_id));
  return Ok<ProfileError>();
}

}  // namespace bw::automation_write
