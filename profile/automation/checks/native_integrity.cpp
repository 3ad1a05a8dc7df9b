/*
 * Runs a chain of read-only checks over the native tables and stops at the first that fails. The
 * anchors come first, then the results' generations, then the head, whose policy and active cycle
 * are followed into their tables, and the valuations last. The generation passed in is the upper
 * limit for every generation compared here.
 */
#include "profile/automation/checks/native_integrity.h"

#include <optional>
#include <string>

#include "profile/automation/checks/cycle_reads.h"
#include "profile/automation/checks/result_reads.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/automation/tables/stored_columns.h"
#include "profile/store/anchors/anchor_relation.h"
#include "profile/store/anchors/open_anchors.h"

namespace bw {
namespace {

// Two rows are enough to tell a single open cycle from several.
constexpr std::string_view kOpenCycles =
    "SELECT cycle_id FROM bw_native_automation_cycles WHERE terminal_outcome IS NULL LIMIT 2";
// The condition of the partial index bw_native_valuation_invalid.
constexpr std::string_view kInvalidValuationExists =
    "SELECT EXISTS(\n"
    "SELECT 1 FROM bw_native_valuation_snapshots\n"
    "WHERE recorded_generation<1 OR observed_at<1 OR length(document)<1 OR length(document_sha256)!=64 OR\n"
    "document_sha256 GLOB '*[^0-9a-f]*')";
constexpr std::string_view kMaxValuationGeneration =
    "SELECT MAX(recorded_generation) FROM bw_native_valuation_snapshots";
// The valuation anchor is not in this list; check_valuations bounds it.
constexpr AnchorRelation kAutomationAnchors[] = {
    AnchorRelation::AutomationPolicies,       AnchorRelation::AutomationScopeMembers,
    AnchorRelation::AutomationBounds,         AnchorRelation::AutomationReviews,
    AnchorRelation::AutomationReviewAttempts, AnchorRelation::AutomationCycles,
    AnchorRelation::AutomationResults,        AnchorRelation::AutomationHistory,
};

ProfileResult<OpenAnchor> anchor_within(SqliteConnection& db, AnchorRelation relation, std::uint64_t generation) {
  BW_TRY(auto anchor, read_open_anchor(db, relation));
  // An anchor may lag behind the profile generation but never lead it: with generation 7, a
  // last_generation of 3 passes and 8 is Binding.
  if (anchor.last_generation > generation) return profile_binding();
  return anchor;
}

// Steps 6 to 8: the active cycle, if any, is open, checked with its results
// and is the one open cycle the anchor and the table hold.
ProfileStatus check_active_cycle(SqliteConnection& db, std::uint64_t generation, const AutomationHead& head) {
  std::optional<AnchorRowState> active_row;
  if (head.active_cycle_id) {
    BW_TRY(auto cycle, read_automation_cycle(db, generation, *head.active_cycle_id));
    // The head may name only a cycle that has not ended.
    if (cycle.terminal) return profile_binding();
    BW_TRY_STATUS(check_cycle_results(db, generation, *head.active_cycle_id));
    BW_TRY(auto row, cycle_row_state(db, *head.active_cycle_id));
    active_row = row;
  }

  BW_TRY(auto cycles, anchor_within(db, AnchorRelation::AutomationCycles, generation));
  if (active_row) {
    // With a single open row the anchor's sum must equal that row's digest, so the two compare
    // directly.
    if (cycles.values.open_count != 1 || !active_row->open || cycles.values.open_sum != active_row->digest) {
      return profile_binding();
    }
  } else if (cycles.values.open_count != 0 || !is_zero_digest(cycles.values.open_sum)) {
    return profile_binding();
  }

  BW_TRY(auto use, db.statement(kOpenCycles));
  std::optional<std::string> open_cycle;
  for (int rows = 0;; ++rows) {
    BW_TRY(auto row, use.step());
    if (!row) break;
    // The first row arrives with rows at 0 and is kept; a second arrives with rows at 1 and is
    // Binding.
    if (rows == 1) return profile_binding();
    BW_TRY(auto cycle_id, use.text_column(0));
    open_cycle = std::move(cycle_id);
  }
  // Equal means both absent or both the same id, so this also catches an open row that the head
  // does not name.
  if (open_cycle != head.active_cycle_id) return profile_binding();
  return Ok<ProfileError>();
}

ProfileStatus check_valuations(SqliteConnection& db, std::uint64_t generation) {
  BW_TRY_STATUS(anchor_within(db, AnchorRelation::ValuationSnapshots, generation));
  {
    BW_TRY(auto use, db.statement(kInvalidValuationExists));
    BW_TRY_STATUS(use.step_row());
    BW_TRY(auto invalid, use.flag_column(0));
    if (invalid) return profile_binding();
  }
  BW_TRY(auto use, db.statement(kMaxValuationGeneration));
  BW_TRY_STATUS(use.step_row());
  // MAX over an empty table is NULL, which reads as absent and passes.
  BW_TRY(auto largest, optional_count_column(use, 0));
  if (largest && *largest > generation) return profile_binding();
  return Ok<ProfileError>();
}

}  // namespace

ProfileStatus verify_native_table_integrity(SqliteConnection& db, std::uint64_t generation) {
  BW_TRY_STATUS(verify_anchor_set(db, generation));
  for (AnchorRelation relation : kAutomationAnchors) {
    BW_TRY_STATUS(anchor_within(db, relation, generation));
  }
  BW_TRY_STATUS(check_result_generations(db, generation));
  BW_TRY(auto head, read_automation_head(db));
  if (head.policy_digest) {
    // Read for its checks only; the policy itself is dropped.
    BW_TRY_STATUS(read_automation_policy(db, generation, *head.policy_digest));
  }
  BW_TRY_STATUS(check_active_cycle(db, generation, head));
  return check_valuations(db, generation);
}

}  // namespace bw
