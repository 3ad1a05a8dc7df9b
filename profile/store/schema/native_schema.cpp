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
  std::string_view sql;
  std::string_view listed;
};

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
    auto exists = db.statement(kPricingExists);
    if (!exists) return Err{exists.error()};
    if (auto row = exists->step_row(); !row) return row;
    auto present = exists->flag_column(0);
    if (!present) return Err{present.error()};
    if (!*present) {
      if (auto created = run_listed(db, "bw_native_pricing"); !created) return created;
    }
  }
  for (const Step& step : kCreation) {
    auto created = step.listed.empty() ? db.execute(step.sql) : run_listed(db, step.listed);
    if (!created) return created;
  }

  const std::uint64_t last_generation = generation.value_or(0);
  auto pricing = pricing_anchor_from_rows(db);
  if (!pricing) return Err{pricing.error()};
  ProfileStatus inserted = insert_open_anchor(db, AnchorRelation::Pricing, pricing->row_count, pricing->open_count,
                                              0, pricing->state_sum, pricing->open_sum, last_generation);
  if (!inserted) return inserted;
  for (AnchorRelation relation : kAnchorRelationsInCreationOrder) {
    if (relation == AnchorRelation::Pricing) continue;
    inserted = insert_open_anchor(db, relation, 0, 0, 0, RowDigest{}, RowDigest{}, last_generation);
    if (!inserted) return inserted;
  }
  if (auto head = insert_automation_head(db); !head) return head;
  return store_anchor_set_digest(db);
}

ProfileStatus insert_automation_head(SqliteConnection& db) {
  if (auto inserted = db.execute(kInsertHead); !inserted) return inserted;
  return run_listed(db, kHistoryTerminalOrderIndexName);
}

ProfileResult<bool> ensure_history_terminal_order_index(SqliteConnection& db) {
  auto expected = listed_schema_statement(kHistoryTerminalOrderIndexName);
  if (!expected) return Err{expected.error()};
  auto use = db.statement(kStoredIndexSql);
  if (!use) return Err{use.error()};
  if (auto bound = use->bind(1, kHistoryTerminalOrderIndexName); !bound) return Err{bound.error()};
  auto row = use->step();
  if (!row) return Err{row.error()};
  if (!*row || use->column_kind(0) == StatementUse::ColumnKind::Null) return false;
  auto stored = use->text_column(0);
  if (!stored) return Err{stored.error()};
  const auto ours = normalize_schema_sql(*expected);
  const auto theirs = normalize_schema_sql(*stored);
  if (!ours || !theirs || *ours != *theirs) return profile_error(ProfileErrorKind::Unsupported);
  return true;
}

}  // namespace bw
