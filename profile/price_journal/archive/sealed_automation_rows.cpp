/*
 * Holds the SQL that copies finished automation rows out of the live tables into a segment's
 * tables and back, and removes the sealed rows from the live database. Copy and removal build on
 * the same kept-row selections, so both must see the same live data to name the same rows. The
 * removal runs in the caller's transaction: delete, renumber the two tables with sequential ids,
 * rebase the anchors of the tables that lost rows, then store the digest over the anchor set.
 * Tables are known by their position in kTables throughout.
 */
#include "profile/price_journal/archive/sealed_automation_rows.h"

#include <initializer_list>
#include <vector>

#include "profile/store/anchors/anchor_rebase.h"
#include "profile/store/anchors/anchor_relation.h"
#include "profile/store/anchors/open_anchors.h"
#include "profile/store/schema/native_schema.h"

namespace bw {
namespace {

static_assert(kLiveHistoryRowsKept == 16 && kLiveReviewsKept == 16, "the statements below spell both limits");

// The cycles that stay live (see the header); every statement that selects
// or removes sealed cycles, results or history rows starts from it, so the
// pack and the removal name the same rows. The limits are
// kLiveHistoryRowsKept and kLiveReviewsKept, spelled in the text. An open
// execution is told by its terminal cell's type, from the record header
// alone, not by reading the cell.
#define BW_KEPT_CYCLES                                                                                       \
  "WITH kept_cycles(cycle_id) AS (\n"                                                                        \
  "SELECT cycle_id FROM (SELECT cycle_id FROM bw_native_automation_history\n"                               \
  "       ORDER BY terminal_at DESC,history_id DESC LIMIT 16)\n"                                            \
  "UNION SELECT cycle_id FROM bw_native_automation_cycles WHERE terminal_outcome IS NULL\n"                 \
  "UNION SELECT active_cycle_id FROM bw_native_automation_head WHERE active_cycle_id IS NOT NULL\n"          \
  "UNION SELECT cycle_id FROM bw_native_automation_results WHERE outcome IS NULL OR provider_execution_id IN\n" \
  "       (SELECT execution_id FROM bw_provider_price_executions WHERE typeof(terminal)='null'))\n"
// The 16 newest reviews stay, a tie in started_at going to the higher review_id, and so does every
// review without a reply, however old. With 20 reviews of which one of the four oldest is
// unanswered, 17 stay and 3 are sealed.
#define BW_KEPT_REVIEWS                                                                      \
  "WITH kept_reviews(review_id) AS (\n"                                                      \
  "SELECT review_id FROM (SELECT review_id FROM bw_native_automation_reviews\n"             \
  "       ORDER BY started_at DESC,review_id DESC LIMIT 16)\n"                              \
  "UNION SELECT review_id FROM bw_native_automation_reviews WHERE reply IS NULL)\n"
// The kept set must not contain NULL: in SQL, NOT IN against a set holding a NULL is never true,
// so nothing would be sealed. That is why the head's active cycle is filtered with IS NOT NULL.
#define BW_SEALED_CYCLE "cycle_id NOT IN kept_cycles"
#define BW_SEALED_REVIEW "review_id NOT IN kept_reviews"
// Attempts go with their review, found through the reviews table, so this selects nothing for a
// review whose row is already deleted.
#define BW_SEALED_ATTEMPT \
  "review_id IN (SELECT review_id FROM bw_native_automation_reviews WHERE review_id NOT IN kept_reviews)"

// The column order is shared by the sealed table, both SELECTs, both INSERTs and the bit positions
// in kTables. Adding or moving a column means adjusting the parameter count and those bits as
// well.
#define BW_CYCLE_COLUMNS                                                                                      \
  "cycle_id,policy_digest,scope_digest,head_revision,stop_generation,started_at,started_generation,"         \
  "collection,collection_sha256,recommendation_request,recommendation_request_sha256,recommendation_reply," \
  "recommendation_reply_sha256,held_code,prepared,prepared_sha256,terminal_outcome,terminal_at,"             \
  "terminal_detail,terminal_generation"
#define BW_RESULT_COLUMNS                                                                                    \
  "provider_execution_id,cycle_id,rig_id,currency,bound_at,bound_generation,permit_request_id,outcome," \
  "resolved_at,evidence_sha256,resolved_generation"
#define BW_HISTORY_COLUMNS "history_id,cycle_id,outcome,terminal_at,detail_code,recorded_generation"
#define BW_REVIEW_COLUMNS                                                                             \
  "review_id,policy_digest,scope_digest,started_at,started_generation,request,request_sha256,reply," \
  "reply_sha256,completed_generation"
#define BW_ATTEMPT_COLUMNS "attempt_id,review_id,attempted_at,outcome,evidence_sha256,recorded_generation"

// Each list extends the shorter one, and its count must equal the columns of the table that uses
// it: 6 for history and attempts, 10 for reviews, 11 for results, 20 for cycles.
#define BW_PARAMS_6 "?1,?2,?3,?4,?5,?6"
#define BW_PARAMS_10 BW_PARAMS_6 ",?7,?8,?9,?10"
#define BW_PARAMS_11 BW_PARAMS_10 ",?11"
#define BW_PARAMS_20 BW_PARAMS_11 ",?12,?13,?14,?15,?16,?17,?18,?19,?20"

// Sets one bit per zero-based column position, which must be below 32: bits({1, 2, 4}) is 2 + 4 +
// 16 = 22.
constexpr std::uint32_t bits(std::initializer_list<unsigned> columns) {
  std::uint32_t out = 0;
  for (unsigned column : columns) out |= std::uint32_t{1} << column;
  return out;
}

// The order of the entries is fixed by kRemovals, kRelations and sealed_count_of, which refer to
// them by index. The closing mask counts positions in the column list, so {0, 13, 16, 18} of the
// cycles marks cycle_id, held_code, terminal_outcome and terminal_detail, and 0 marks none. Rows
// are read in a fixed order on both sides, so a round trip keeps their sequence. The sealed INSERT
// is positional because its table is created from the same list; the live one names its columns.
const std::array<SealedAutomationTable, kSealedAutomationTables> kTables{{
    {"bw_native_automation_cycles", kAutomationCyclesTable, "bw_sealed_automation_cycles",
     "CREATE TABLE bw_sealed_automation_cycles(" BW_CYCLE_COLUMNS ")",
     BW_KEPT_CYCLES "SELECT " BW_CYCLE_COLUMNS " FROM bw_native_automation_cycles WHERE " BW_SEALED_CYCLE
                    " ORDER BY rowid",
     "INSERT INTO bw_sealed_automation_cycles VALUES(" BW_PARAMS_20 ")",
     "SELECT " BW_CYCLE_COLUMNS " FROM bw_sealed_automation_cycles ORDER BY rowid",
     "INSERT INTO bw_native_automation_cycles(" BW_CYCLE_COLUMNS ") VALUES(" BW_PARAMS_20 ")",
     bits({0, 13, 16, 18})},
    {"bw_native_automation_results", kAutomationResultsTable, "bw_sealed_automation_results",
     "CREATE TABLE bw_sealed_automation_results(" BW_RESULT_COLUMNS ")",
     BW_KEPT_CYCLES "SELECT " BW_RESULT_COLUMNS " FROM bw_native_automation_results WHERE " BW_SEALED_CYCLE
                    " ORDER BY rowid",
     "INSERT INTO bw_sealed_automation_results VALUES(" BW_PARAMS_11 ")",
     "SELECT " BW_RESULT_COLUMNS " FROM bw_sealed_automation_results ORDER BY rowid",
     "INSERT INTO bw_native_automation_results(" BW_RESULT_COLUMNS ") VALUES(" BW_PARAMS_11 ")",
     bits({0, 1, 7})},
    {"bw_native_automation_history", kAutomationHistoryTable, "bw_sealed_automation_history",
     "CREATE TABLE bw_sealed_automation_history(" BW_HISTORY_COLUMNS ")",
     BW_KEPT_CYCLES "SELECT " BW_HISTORY_COLUMNS " FROM bw_native_automation_history WHERE " BW_SEALED_CYCLE
                    " ORDER BY history_id",
     "INSERT INTO bw_sealed_automation_history VALUES(" BW_PARAMS_6 ")",
     "SELECT " BW_HISTORY_COLUMNS " FROM bw_sealed_automation_history ORDER BY rowid",
     "INSERT INTO bw_native_automation_history(" BW_HISTORY_COLUMNS ") VALUES(" BW_PARAMS_6 ")",
     bits({1, 2, 4})},
    {"bw_native_automation_reviews", kAutomationReviewsTable, "bw_sealed_automation_reviews",
     "CREATE TABLE bw_sealed_automation_reviews(" BW_REVIEW_COLUMNS ")",
     BW_KEPT_REVIEWS "SELECT " BW_REVIEW_COLUMNS " FROM bw_native_automation_reviews WHERE " BW_SEALED_REVIEW
                     " ORDER BY rowid",
     "INSERT INTO bw_sealed_automation_reviews VALUES(" BW_PARAMS_10 ")",
     "SELECT " BW_REVIEW_COLUMNS " FROM bw_sealed_automation_reviews ORDER BY rowid",
     "INSERT INTO bw_native_automation_reviews(" BW_REVIEW_COLUMNS ") VALUES(" BW_PARAMS_10 ")", 0},
    {"bw_native_automation_review_attempts", kAutomationReviewAttemptsTable,
     "bw_sealed_automation_review_attempts", "CREATE TABLE bw_sealed_automation_review_attempts(" BW_ATTEMPT_COLUMNS ")",
     BW_KEPT_REVIEWS "SELECT " BW_ATTEMPT_COLUMNS " FROM bw_native_automation_review_attempts WHERE " BW_SEALED_ATTEMPT
                     " ORDER BY attempt_id",
     "INSERT INTO bw_sealed_automation_review_attempts VALUES(" BW_PARAMS_6 ")",
     "SELECT " BW_ATTEMPT_COLUMNS " FROM bw_sealed_automation_review_attempts ORDER BY rowid",
     "INSERT INTO bw_native_automation_review_attempts(" BW_ATTEMPT_COLUMNS ") VALUES(" BW_PARAMS_6 ")",
     bits({3})},
}};

// Dependants first: the attempts' selection reads the reviews, the
// results' and history's the cycles they follow.
struct Removal {
  // Index into kTables, under which the number of deleted rows is recorded.
  std::size_t table;
  std::string_view sql;
};
// Every statement works out the kept set anew, and the deletions before it do not change the
// answer: a history row among the newest 16, an unresolved result or an unfinished cycle puts its
// own cycle in the set, so none of them is deleted. A change to the kept rules has to preserve
// this, or later statements would remove more than was sealed.
constexpr Removal kRemovals[] = {
    {1, BW_KEPT_CYCLES "DELETE FROM bw_native_automation_results WHERE " BW_SEALED_CYCLE},
    {2, BW_KEPT_CYCLES "DELETE FROM bw_native_automation_history WHERE " BW_SEALED_CYCLE},
    {0, BW_KEPT_CYCLES "DELETE FROM bw_native_automation_cycles WHERE " BW_SEALED_CYCLE},
    {4, BW_KEPT_REVIEWS "DELETE FROM bw_native_automation_review_attempts WHERE " BW_SEALED_ATTEMPT},
    {3, BW_KEPT_REVIEWS "DELETE FROM bw_native_automation_reviews WHERE " BW_SEALED_REVIEW},
};

// The statements are built; their pieces must not reach the sources a unity
// build compiles after this one.
#undef BW_KEPT_CYCLES
#undef BW_KEPT_REVIEWS
#undef BW_SEALED_CYCLE
#undef BW_SEALED_REVIEW
#undef BW_SEALED_ATTEMPT
#undef BW_CYCLE_COLUMNS
#undef BW_RESULT_COLUMNS
#undef BW_HISTORY_COLUMNS
#undef BW_REVIEW_COLUMNS
#undef BW_ATTEMPT_COLUMNS
#undef BW_PARAMS_6
#undef BW_PARAMS_10
#undef BW_PARAMS_11
#undef BW_PARAMS_20

// `ids` must list the ids in ascending order, since renumber takes each row's new number from its
// place in that list. `move` takes the new id as ?1 and the old one as ?2.
struct Renumbering {
  std::string_view ids;
  std::string_view move;
};
constexpr Renumbering kHistoryIds{"SELECT history_id FROM bw_native_automation_history ORDER BY history_id",
                                  "UPDATE bw_native_automation_history SET history_id=?1 WHERE history_id=?2"};
constexpr Renumbering kAttemptIds{
    "SELECT attempt_id FROM bw_native_automation_review_attempts ORDER BY attempt_id",
    "UPDATE bw_native_automation_review_attempts SET attempt_id=?1 WHERE attempt_id=?2"};

// In the order of kTables, so one index finds a table's count and its anchor relation.
constexpr AnchorRelation kRelations[kSealedAutomationTables] = {
    AnchorRelation::AutomationCycles, AnchorRelation::AutomationResults, AnchorRelation::AutomationHistory,
    AnchorRelation::AutomationReviews, AnchorRelation::AutomationReviewAttempts};

// The cycles table stands for the whole group: when it exists, the removals go on to use the other
// automation tables without asking for them.
constexpr std::string_view kAutomationExistsSql =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='bw_native_automation_cycles')";

// The rows that stay keep their order and are numbered 1, 2, ... as the
// anchors of the id relations require. Ascending, each row moves to a
// number that is free: every lower one was removed or already moved.
ProfileStatus renumber(SqliteConnection& db, const Renumbering& ids) {
  std::vector<std::int64_t> kept;
  {
    // All ids are collected and the statement is finished in this scope before the first update,
    // so moving a row cannot disturb the scan that lists it.
    BW_TRY(auto use, db.statement(ids.ids));
    for (;;) {
      BW_TRY(auto row, use.step());
      if (!row) break;
      BW_TRY(auto id, use.int64_column(0));
      kept.push_back(id);
    }
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto next = static_cast<std::int64_t>(i + 1);
    // Rows before the first gap already have their number. Ids 1, 2, 7, 9 leave the first two
    // alone and move 7 to 3, then 9 to 4.
    if (kept[i] == next) continue;
    BW_TRY(auto use, db.statement(ids.move));
    BW_TRY_STATUS(use.bind_all(next, kept[i]));
    BW_TRY_STATUS(use.run());
    // The id was listed a moment ago, so anything but one changed row means the table is not as it
    // was read.
    if (db.changes() != 1) return profile_conflict();
  }
  return Ok<ProfileError>();
}

}  // namespace

const std::array<SealedAutomationTable, kSealedAutomationTables>& sealed_automation_tables() { return kTables; }

// Gives the member that counts the table at this index of kTables, as a reference into `counts`
// that can be read or assigned. The index must be below kSealedAutomationTables.
std::uint64_t& sealed_count_of(SealedAutomationCounts& counts, std::size_t table) {
  std::uint64_t* members[kSealedAutomationTables] = {&counts.cycles, &counts.results, &counts.history,
                                                     &counts.reviews, &counts.review_attempts};
  return *members[table];
}

ProfileResult<bool> live_holds_automation(SqliteConnection& live) {
  BW_TRY(auto use, live.statement(kAutomationExistsSql));
  // EXISTS yields one row whether or not the table is there, so there is a flag to read in both
  // cases.
  BW_TRY_STATUS(use.step_row());
  return use.flag_column(0);
}

// A database without automation tables succeeds with nothing to do. An error after the first
// deletion leaves the work half done, which is why a transaction is demanded: the caller's
// rollback restores the rows, ids and anchors together.
ProfileStatus retire_sealed_automation_rows(SqliteConnection& db, std::uint64_t generation) {
  if (!db.in_transaction()) return profile_error(ProfileErrorKind::Database);
  BW_TRY(auto present, live_holds_automation(db));
  if (!present) return Ok<ProfileError>();
  SealedAutomationCounts removed;
  for (const Removal& removal : kRemovals) {
    BW_TRY(auto use, db.statement(removal.sql));
    BW_TRY_STATUS(use.run());
    // Taken straight after the run, before another statement replaces the count.
    sealed_count_of(removed, removal.table) = static_cast<std::uint64_t>(db.changes());
  }
  // With no row removed, the ids, anchors and stored digest still describe the tables, so none is
  // rewritten.
  if (removed == SealedAutomationCounts{}) return Ok<ProfileError>();
  // Only a removal can open a gap in the ids. Both renumberings come before the anchor totals are
  // recomputed, so the totals are taken over the final ids.
  if (removed.history != 0) {
    BW_TRY_STATUS(renumber(db, kHistoryIds));
  }
  if (removed.review_attempts != 0) {
    BW_TRY_STATUS(renumber(db, kAttemptIds));
  }
  for (std::size_t table = 0; table < kSealedAutomationTables; ++table) {
    // Tables that lost no rows keep their anchors: if only reviews and their attempts were sealed,
    // just those two relations are rebased.
    if (sealed_count_of(removed, table) == 0) continue;
    BW_TRY(auto totals, recompute_anchor_totals(db, kRelations[table]));
    BW_TRY_STATUS(rebase_open_anchor(db, kRelations[table], totals, generation));
  }
  // Last, so the digest covers every anchor rebased above.
  return store_anchor_set_digest(db);
}

}  // namespace bw
