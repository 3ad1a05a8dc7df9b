/*
 * Builds the native tables and indexes, then fills in the rows they start with: one open anchor
 * per relation, the automation head and finally the digest over the anchor set. Statements come
 * either from constants or, by name, from the shared schema list. The pricing table may already
 * exist with rows, so its anchor is computed from them, while the other anchors start at zero.
 * ensure_history_terminal_order_index separately compares the stored index with the listed text.
 */
#include "profile/store/schema/native_schema.h"

#include <array>

#include "profile/store/anchors/anchor_recompute.h"
#include "profile/store/anchors/open_anchors.h"
#include "profile/store/schema/listed_schema.h"
#include "profile/store/schema/customer_schema.h"

namespace bw {
namespace {

constexpr std::string_view kPricingExists =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='bw_native_pricing')";
constexpr std::string_view kInsertHead = "INSERT INTO bw_native_automation_head VALUES(1,0,NULL,0,0,NULL,NULL,NULL)";
constexpr std::string_view kStoredIndexSql = "SELECT sql FROM sqlite_master WHERE type='index' AND name=?1";

// The statements the schema check already lists (the pricing table, its
// indexes and the history order index), taken from that one list.
ProfileStatus run_listed(SqliteConnection& db, std::string_view name) { return create_schema_objects(db, {name}); }

// Creation order; an empty text marks a statement of the shared list, by name.
struct Step {
  // Exactly one of the two is set per entry; create_native_tables runs sql when listed is empty.
  std::string_view sql;
  std::string_view listed;
};

// Tables come before the indexes built on them. The size must match the entries: a larger number
// would add blank steps at the end.
constexpr std::array<Step, 25> kCreation = {{
    {kAutomationPoliciesTable, {}},
    {kAutomationScopeMembersTable, {}},
    {kAutomationBoundsTable, {}},
    {kAutomationHeadTable, {}},
    {kAutomationReviewsTable, {}},
    {kAutomationReviewAttemptsTable, {}},
    {kAutomationReviewAttemptOrderIndex, {}},
    {kAutomationCyclesTable, {}},
    {kAutomationResultsTable, {}},
    {kAutomationUnresolvedIndex, {}},
    {kAutomationHistoryTable, {}},
    {kValuationSnapshotsTable, {}},
    {kValuationObservedIndex, {}},
    {kOpenAnchorsTable, {}},
    {{}, "bw_native_pricing_pending"},
    {{}, "bw_native_pricing_history"},
    {{}, "bw_native_pricing_invalid"},
    {{}, "bw_native_pricing_prepared_generation"},
    {kAutomationActiveCycleIndex, {}},
    {kAutomationResultInvalidIndex, {}},
    {kAutomationResultBoundGenerationIndex, {}},
    {kAutomationResultCycleIndex, {}},
    {kAutomationResultResolvedGenerationIndex, {}},
    {kValuationInvalidIndex, {}},
    {kValuationRecordedGenerationIndex, {}},
}};

}  // namespace

ProfileStatus create_native_tables(SqliteConnection& db, std::optional<std::uint64_t> generation) {
  {
    BW_TRY(auto exists, db.statement(kPricingExists));
    BW_TRY_STATUS(exists.step_row());
    BW_TRY(auto present, exists.flag_column(0));
    // Only the pricing table may be there beforehand; the steps below run unconditionally, so an
    // object that already exists makes its CREATE fail.
    if (!present) {
      BW_TRY_STATUS(run_listed(db, "bw_native_pricing"));
    }
  }
  for (const Step& step : kCreation) {
    BW_TRY_STATUS(step.listed.empty() ? db.execute(step.sql) : run_listed(db, step.listed));
  }

  const std::uint64_t last_generation = generation.value_or(0);
  // Needs the pricing table in place; a table just created simply has no rows to count.
  BW_TRY(auto pricing, pricing_anchor_from_rows(db));
  BW_TRY_STATUS(insert_open_anchor(db, AnchorRelation::Pricing, pricing.row_count, pricing.open_count, 0,
                                   pricing.state_sum, pricing.open_sum, last_generation));
  for (AnchorRelation relation : kAnchorRelationsInCreationOrder) {
    // Its anchor was inserted above from real rows and must not be added a second time with zeros.
    if (relation == AnchorRelation::Pricing) continue;
    BW_TRY_STATUS(insert_open_anchor(db, relation, 0, 0, 0, RowDigest{}, RowDigest{}, last_generation));
  }
  BW_TRY_STATUS(insert_automation_head(db));
  // Comes last so that every anchor row inserted above is already present.
  return store_anchor_set_digest(db);
}

ProfileStatus insert_automation_head(SqliteConnection& db) {
  // The head table must exist by now, so this runs after the creation steps.
  BW_TRY_STATUS(db.execute(kInsertHead));
  return run_listed(db, kHistoryTerminalOrderIndexName);
}

ProfileResult<bool> ensure_history_terminal_order_index(SqliteConnection& db) {
  BW_TRY(auto expected, listed_schema_statement(kHistoryTerminalOrderIndexName));
  BW_TRY(auto use, db.statement(kStoredIndexSql));
  BW_TRY_STATUS(use.bind(1, kHistoryTerminalOrderIndexName));
  BW_TRY(auto row, use.step());
  // False reports that no such index, or no SQL text for it, is stored; nothing is created here.
  if (!row || use.column_kind(0) == StatementUse::ColumnKind::Null) return false;
  BW_TRY(auto stored, use.text_column(0));
  const auto ours = normalize_schema_sql(expected);
  const auto theirs = normalize_schema_sql(stored);
  // Differences in ASCII case and spacing are accepted, so "CREATE INDEX a" matches "create  index
  // A". Text that cannot be normalised is refused, not treated as missing.
  if (!ours || !theirs || *ours != *theirs) return profile_error(ProfileErrorKind::Unsupported);
  return true;
}

}  // namespace bw
