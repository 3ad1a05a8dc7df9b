/*
 * Checks the tables, indexes and anchor rows that create_native_tables puts into a profile
 * database. Tests on AutomationDb start from a finished store, while those on NativeSchemaScratch
 * start from an empty file, so they can add earlier tables and rows before calling create().
 * Object texts are compared with the schema list, and anchors with totals recomputed from the rows
 * they cover. The last test sends SQL straight to the tables to see which rows their own rules
 * refuse.
 */
#include "profile/store/schema/native_schema.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "profile/store/anchors/anchor_recompute.h"
#include "profile/store/anchors/open_anchors.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/tests/automation/tables/automation_test_db.h"
#include "profile/tests/store/anchors/anchor_check_support.h"

namespace bw {
namespace {

using automation_test::AutomationDb;
using automation_test::error_of;
using automation_test::exec_sql;
using automation_test::query_int;
using automation_test::query_text;
using store_test::expected_sql;

// Pairs each object name with the constant that holds its SQL. The list is built on the first call
// and shared afterwards, and its size is part of the object count below.
const std::vector<std::pair<std::string_view, std::string_view>>& own_statements() {
  static const std::vector<std::pair<std::string_view, std::string_view>> statements = {
      {"bw_native_automation_policies", kAutomationPoliciesTable},
      {"bw_native_automation_scope_members", kAutomationScopeMembersTable},
      {"bw_native_automation_bounds", kAutomationBoundsTable},
      {"bw_native_automation_head", kAutomationHeadTable},
      {"bw_native_automation_reviews", kAutomationReviewsTable},
      {"bw_native_automation_review_attempts", kAutomationReviewAttemptsTable},
      {"bw_native_automation_review_attempt_order", kAutomationReviewAttemptOrderIndex},
      {"bw_native_automation_cycles", kAutomationCyclesTable},
      {"bw_native_automation_results", kAutomationResultsTable},
      {"bw_native_automation_unresolved", kAutomationUnresolvedIndex},
      {"bw_native_automation_history", kAutomationHistoryTable},
      {"bw_native_valuation_snapshots", kValuationSnapshotsTable},
      {"bw_native_valuation_observed", kValuationObservedIndex},
      {"bw_native_open_anchors", kOpenAnchorsTable},
      {"bw_native_automation_active_cycle", kAutomationActiveCycleIndex},
      {"bw_native_automation_result_invalid", kAutomationResultInvalidIndex},
      {"bw_native_automation_result_bound_generation", kAutomationResultBoundGenerationIndex},
      {"bw_native_automation_result_cycle", kAutomationResultCycleIndex},
      {"bw_native_automation_result_resolved_generation", kAutomationResultResolvedGenerationIndex},
      {"bw_native_valuation_invalid", kValuationInvalidIndex},
      {"bw_native_valuation_recorded_generation", kValuationRecordedGenerationIndex},
  };
  return statements;
}

// Objects for which only the schema list supplies the text here. A new native object has to go
// into this list or own_statements(), or the total count no longer matches.
constexpr std::string_view kListedNames[] = {
    "bw_native_pricing",         "bw_native_pricing_pending",
    "bw_native_pricing_history", "bw_native_pricing_invalid",
    "bw_native_pricing_prepared_generation", "bw_native_automation_history_terminal_order",
};

// Works in both directions: each listed name must be stored with the exact text, and the final
// count catches a stored object that neither list names.
TEST_F(AutomationDb, SqliteMasterHoldsEveryStatementByteForByte) {
  for (const auto& [name, sql] : own_statements()) {
    EXPECT_EQ(query_text(db_, "SELECT sql FROM sqlite_master WHERE name='" + std::string(name) + "'"), sql)
        << name;
    // The schema check's list carries the same text.
    EXPECT_EQ(expected_sql(name), sql) << name;
  }
  for (std::string_view name : kListedNames) {
    EXPECT_EQ(query_text(db_, "SELECT sql FROM sqlite_master WHERE name='" + std::string(name) + "'"),
              expected_sql(name))
        << name;
  }
  // SQLite keeps its own entries, such as automatic indexes, under names starting with sqlite_, so
  // they are left out. With 21 statements above and 6 listed names the count must be 27.
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM sqlite_master WHERE name NOT GLOB 'sqlite_*'"),
            static_cast<std::int64_t>(own_statements().size() + std::size(kListedNames)));
}

TEST_F(AutomationDb, FreshStoreHasTheHeadRowAndTenEmptyAnchors) {
  // quote() turns NULL into the text NULL. Without it a single NULL column would make the whole
  // joined string NULL and hide the other values.
  EXPECT_EQ(query_text(db_, "SELECT quote(id)||','||quote(revision)||','||quote(policy_digest)||','||"
                            "quote(enabled)||','||quote(stop_generation)||','||quote(due_at)||','||"
                            "quote(backoff_until)||','||quote(active_cycle_id) FROM bw_native_automation_head"),
            "1,0,NULL,0,0,NULL,NULL,NULL");
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM bw_native_open_anchors WHERE format=1 AND revision=0 AND "
                           "row_count=0 AND open_count=0 AND high_water=0 AND last_generation=0 AND "
                           "state_sum=zeroblob(32) AND open_sum=zeroblob(32)"),
            10);
  // The set digest is repeated on the anchor rows, so a fresh store must show one distinct value
  // across them.
  EXPECT_EQ(query_int(db_, "SELECT COUNT(DISTINCT anchor_set_sha256) FROM bw_native_open_anchors"), 1);
  // The first call checks the anchors as a set for generation 0, the second checks them against
  // the rows of the tables they describe.
  EXPECT_TRUE(verify_anchor_set(db_, 0).ok());
  EXPECT_TRUE(verify_anchors_against_rows(db_).ok());
  EXPECT_EQ(ensure_history_terminal_order_index(db_).ok(), true);
}

class AutomationDbAtGeneration : public AutomationDb {
  // The fixture takes this as the generation to create the store with, in place of its default.
  std::optional<std::uint64_t> creation_generation() const override { return 7; }
};

TEST_F(AutomationDbAtGeneration, AnchorsCarryTheSnapshotGeneration) {
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM bw_native_open_anchors WHERE last_generation=7"), 10);
  EXPECT_TRUE(verify_anchor_set(db_, 7).ok());
  // Anchors written at generation 7 cannot belong to a profile that is at 6, so the set is refused
  // as Binding.
  EXPECT_EQ(error_of(verify_anchor_set(db_, 6)), ProfileErrorKind::Binding);
}

class NativeSchemaScratch : public store_test::ScratchDb {
 protected:
  // Runs create_native_tables in a transaction of its own, so a failure part way leaves nothing
  // behind. The creation error is returned even though a rollback follows it. No generation is
  // passed, and the anchors then verify at generation 0.
  ProfileStatus create() {
    // IMMEDIATE takes the write lock at the start, so a lock conflict shows up here and not
    // halfway through the table creation.
    if (auto begun = db_.execute("BEGIN IMMEDIATE"); !begun) return begun;
    auto created = create_native_tables(db_, std::nullopt);
    if (!created) {
      EXPECT_TRUE(db_.execute("ROLLBACK").ok());
      return created;
    }
    return db_.execute("COMMIT");
  }
};

TEST_F(NativeSchemaScratch, VersionTwoProfilePassesTheSchemaCheck) {
  store_test::create_earlier_schema(db_);
  store_test::create_objects(db_, {"bw_native_profile"});
  // The second column is the schema version. A row that says version 2 while the native tables are
  // absent is Unsupported; the same row passes once create() has added them.
  exec_sql(db_, "INSERT INTO bw_native_profile VALUES(1,2,0,'{}',x'01')");
  EXPECT_EQ(error_of(verify_customer_schema(db_, true)), ProfileErrorKind::Unsupported);
  ASSERT_TRUE(create().ok());
  auto verified = verify_customer_schema(db_, true);
  ASSERT_TRUE(verified.ok()) << profile_error_name(verified.error().kind);
  EXPECT_TRUE(*verified);
  EXPECT_TRUE(check_native_profile_version(db_).ok());
}

TEST_F(NativeSchemaScratch, ExistingPricingRowsAreKeptAndAnchored) {
  store_test::create_objects(db_, {"bw_native_pricing"});
  // Requests a and c are completed and b is open. The rows exist before create() runs, so the
  // pricing anchor has to be worked out from them and cannot start at zero.
  exec_sql(db_,
           "INSERT INTO bw_native_pricing(request_id,prepared_generation,request,response,completed_generation) "
           "VALUES('a',1,x'01',x'02',2),('b',1,x'03',NULL,NULL),"
           "('c',2,x'04',x'0506',3)");
  ASSERT_TRUE(create().ok());
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM bw_native_pricing"), 3);
  auto anchor = read_open_anchor(db_, AnchorRelation::Pricing);
  ASSERT_TRUE(anchor.ok());
  EXPECT_EQ(anchor->values.row_count, 3u);
  EXPECT_EQ(anchor->values.open_count, 1u);
  // A completed row counts for two changes, its insert and its completion, and an open row for
  // one: 2 + 1 + 2 = 5.
  EXPECT_EQ(anchor->values.revision, 5u);  // 2 x rows - open rows
  EXPECT_EQ(anchor->values.high_water, 0u);
  // Recomputes the sums from the table, independently of the stored anchor row.
  auto totals = recompute_anchor_totals(db_, AnchorRelation::Pricing);
  ASSERT_TRUE(totals.ok());
  EXPECT_EQ(totals->state_sum, anchor->values.state_sum);
  EXPECT_EQ(totals->open_sum, anchor->values.open_sum);
  // Request b is open, so the open sum must not be zero. This rules out that the comparison above
  // merely matched two empty sums.
  EXPECT_FALSE(is_zero_digest(anchor->values.open_sum));
  EXPECT_TRUE(verify_anchors_against_rows(db_).ok());
}

TEST_F(NativeSchemaScratch, PricingAnchorPagesThroughMoreThanOnePage) {
  store_test::create_objects(db_, {"bw_native_pricing"});
  // Every third of the 600 rows stays open, which gives 200. The number is padded to four digits
  // so that the text ids sort in numeric order, r0001 to r0600.
  exec_sql(db_,
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<600) "
           "INSERT INTO bw_native_pricing(request_id,prepared_generation,request,response,completed_generation) "
           "SELECT printf('r%04d',i),1,x'01',"
           "CASE WHEN i%3=0 THEN NULL ELSE x'02' END,CASE WHEN i%3=0 THEN NULL ELSE 1 END FROM n");
  auto paged = pricing_anchor_from_rows(db_);
  auto scanned = recompute_anchor_totals(db_, AnchorRelation::Pricing);
  ASSERT_TRUE(paged.ok() && scanned.ok());
  EXPECT_EQ(paged->row_count, 600u);
  EXPECT_EQ(paged->open_count, 200u);
  // Compares all totals, sums included, so a row skipped at a page edge while another is read
  // twice shows up even though the counts agree.
  EXPECT_EQ(*paged, *scanned);
}

TEST_F(NativeSchemaScratch, ASecondRunFailsAndItsRollbackKeepsTheFirst) {
  ASSERT_TRUE(create().ok());
  const auto objects = query_int(db_, "SELECT COUNT(*) FROM sqlite_master");
  const auto digest = query_text(db_, "SELECT anchor_set_sha256 FROM bw_native_open_anchors LIMIT 1");
  // The tables already exist, so the second run fails and create() rolls it back. The object
  // count, the ten anchors and the set digest must then be those of the first run.
  EXPECT_EQ(error_of(create()), ProfileErrorKind::Database);
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM sqlite_master"), objects);
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM bw_native_open_anchors"), 10);
  EXPECT_EQ(query_text(db_, "SELECT anchor_set_sha256 FROM bw_native_open_anchors LIMIT 1"), digest);
  EXPECT_TRUE(verify_anchor_set(db_, 0).ok());
}

// Letter case and spacing do not matter in the index text, but the sort directions do. Leaving out
// the direction of history_id means ascending in SQL, so that case is refused just like an
// explicit ASC.
TEST_F(NativeSchemaScratch, HistoryOrderIndexIsComparedNormalised) {
  struct Case {
    const char* index;  // nullptr: no index
    // Set only where an answer is expected; the cases that expect an error leave it empty and set
    // the next field instead.
    std::optional<bool> present;
    std::optional<ProfileErrorKind> error;
  };
  const Case cases[] = {
      {nullptr, false, std::nullopt},
      {"CREATE INDEX bw_native_automation_history_terminal_order ON "
       "bw_native_automation_history(terminal_at DESC,history_id DESC)",
       true, std::nullopt},
      {"create index bw_native_automation_history_terminal_order\n\tON BW_NATIVE_AUTOMATION_HISTORY ( "
       "terminal_at desc , history_id desc )",
       true, std::nullopt},
      {"CREATE INDEX bw_native_automation_history_terminal_order ON "
       "bw_native_automation_history(terminal_at DESC,history_id ASC)",
       std::nullopt, ProfileErrorKind::Unsupported},
      {"CREATE INDEX bw_native_automation_history_terminal_order ON "
       "bw_native_automation_history(terminal_at DESC,history_id)",
       std::nullopt, ProfileErrorKind::Unsupported},
  };
  for (const Case& c : cases) {
    // Dropping the table also drops its indexes, so no case sees the index of the one before.
    exec_sql(db_, "DROP TABLE IF EXISTS bw_native_automation_history");
    exec_sql(db_, std::string(kAutomationHistoryTable));
    if (c.index != nullptr) exec_sql(db_, c.index);
    auto answer = ensure_history_terminal_order_index(db_);
    EXPECT_EQ(error_of(answer), c.error) << (c.index ? c.index : "none");
    if (c.present && answer) {
      EXPECT_EQ(*answer, *c.present) << (c.index ? c.index : "none");
    }
  }
}

TEST_F(AutomationDb, TableRulesRefuseWhatTheyMust) {
  const std::string digest(64, 'a');
  const std::string cycle = "INSERT INTO bw_native_automation_cycles(cycle_id,policy_digest,scope_digest,"
                            "head_revision,stop_generation,started_at,started_generation) VALUES(";
  // Cycle c1 stays open during the cases. It makes the second open cycle a conflict and gives the
  // result rows a cycle to refer to.
  exec_sql(db_, cycle + "'c1','" + digest + "','" + digest + "',1,0,1,1)");
  struct Case {
    const char* what;
    std::string sql;
    bool accepted;
  };
  const std::string result = "INSERT INTO bw_native_automation_results(provider_execution_id,cycle_id,rig_id,"
                             "currency,bound_at,bound_generation,permit_request_id) VALUES(";
  // The accepted insert comes last. The refused ones before it use the same execution id e1, and
  // none of them can have failed just because that id was taken.
  const Case cases[] = {
      {"a second open cycle", cycle + "'c2','" + digest + "','" + digest + "',1,0,1,1)", false},
      {"permit id equal to the execution id",
       result + "'abcdefghijklmnop','c1','7','BTC',1,1,'abcdefghijklmnop')", false},
      {"permit id of 15 characters", result + "'e1','c1','7','BTC',1,1,'abcdefghijklmno')", false},
      {"lower-case currency", result + "'e1','c1','7','btc',1,1,'abcdefghijklmnop')", false},
      {"resolved without evidence",
       "INSERT INTO bw_native_automation_results VALUES('e1','c1','7','BTC',1,1,'abcdefghijklmnop','applied',2,"
       "NULL,1)",
       false},
      {"permit id of 16 characters", result + "'e1','c1','7','BTC',1,1,'abcdefghijklmnop')", true},
  };
  for (const Case& c : cases) {
    char* message = nullptr;
    // Calls SQLite directly because exec_sql would record a test failure for each statement that
    // is meant to be refused.
    const int rc = sqlite3_exec(db_.handle(), c.sql.c_str(), nullptr, nullptr, &message);
    sqlite3_free(message);
    EXPECT_EQ(rc == SQLITE_OK, c.accepted) << c.what;
  }
  // A closed cycle makes room for the next open one.
  exec_sql(db_, "UPDATE bw_native_automation_cycles SET terminal_outcome='applied' WHERE cycle_id='c1'");
  // The same insert was refused in the first case. Setting terminal_outcome on c1 is what closes
  // it, and exec_sql reports a failure if c2 is still turned away.
  exec_sql(db_, cycle + "'c2','" + digest + "','" + digest + "',1,0,1,1)");
}

}  // namespace
}  // namespace bw
