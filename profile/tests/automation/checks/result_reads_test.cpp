/*
 * Runs the reads of stored automation results against a SQLite store and compares the error kinds
 * they answer. The usual course is to insert valid rows, see the read succeed, then change the
 * tables with plain SQL and expect a particular refusal. Row decoding comes first, then the
 * table-wide checks that precede the lists, then the paged unresolved list and the list of one
 * cycle. The last fixture stores a policy over 1,000 rigs to reach the row limits.
 */
#include "profile/automation/checks/result_reads.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "profile/tests/automation/checks/cycle_store_fixture.h"

namespace bw {
namespace {

using automation_checks_test::CycleStore;
using automation_checks_test::error_of;
using automation_checks_test::exec_sql;
using automation_checks_test::K;
using automation_checks_test::policy_over_rigs;
using automation_checks_test::sql_text;
using automation_checks_test::store_policy_rows;

constexpr const char* kResultColumns =
    "SELECT provider_execution_id,cycle_id,rig_id,currency,bound_at,bound_generation,permit_request_id,"
    "outcome,resolved_at,evidence_sha256,resolved_generation FROM bw_native_automation_results";

std::vector<std::string> execution_ids(const std::vector<AutomationResultBinding>& results) {
  std::vector<std::string> ids;
  for (const auto& result : results) ids.push_back(result.provider_execution_id);
  return ids;
}

class ResultReads : public CycleStore {
 protected:
  void SetUp() override {
    CycleStore::SetUp();
    insert_cycle("cycle-1", false);
  }

  // Runs the query anew on every call, so a row changed in between is decoded as it now stands.
  // The checks are EXPECT because ASSERT contains a bare return, which a function with a result
  // cannot use.
  ProfileResult<AutomationResult> decode_only_row() {
    auto use = db_.statement(kResultColumns);
    EXPECT_TRUE(use.ok());
    EXPECT_TRUE(use->step_row().ok());
    return decode_automation_result(*use, kGeneration);
  }
};

// A result is open while its four resolution columns are NULL and closed once they are filled
// together. Filling one of them without the rest is a Binding error.
TEST_F(ResultReads, DecodeRowRules) {
  insert_result("execution-1", "cycle-1", "10", "ETH");
  auto open = decode_only_row();
  ASSERT_TRUE(open.ok()) << profile_error_name(open.error().kind);
  EXPECT_EQ(open->binding.cycle_id, "cycle-1");
  EXPECT_EQ(open->binding.rig_id, "10");
  EXPECT_EQ(open->binding.currency, PricingCurrency::ETH);
  EXPECT_EQ(open->binding.provider_execution_id, "execution-1");
  EXPECT_EQ(open->binding.permit_request_id, "permit-request-execution-1");
  EXPECT_EQ(open->binding.bound_at, 150);
  EXPECT_FALSE(open->resolution);

  const std::string set = "UPDATE bw_native_automation_results SET ";
  // Valid values for the four resolution columns. Cases append a further assignment, and SQLite
  // takes the rightmost one when a column is named twice: with ",resolved_at=0" added, the row
  // gets 0 and not 300.
  const std::string resolved = "outcome='not_sent',resolved_at=300,evidence_sha256='" + std::string(64, 'e') +
                               "',resolved_generation=3";
  // No error kind means that the row decodes. Binding covers, among others, fields that disagree
  // with each other or with the profile's generation; Corrupt covers text in a form that is not
  // accepted, such as rig '010'; Database covers a blob where the cycle id should be text. A
  // resolved_generation of 3 passes while 1 and 6 do not, so it is limited on both sides.
  const std::pair<std::string, std::optional<K>> cases[] = {
      {set + resolved, std::nullopt},
      {set + "resolved_at=300", K::Binding},
      {set + "evidence_sha256='" + std::string(64, 'e') + "'", K::Binding},
      {set + "resolved_generation=3", K::Binding},
      {set + resolved + ",evidence_sha256=upper(evidence_sha256)", K::Binding},
      {set + resolved + ",evidence_sha256=substr(evidence_sha256,2)", K::Binding},
      {set + resolved + ",resolved_at=0", K::Binding},
      {set + resolved + ",resolved_at=NULL", K::Binding},
      {set + resolved + ",resolved_generation=NULL", K::Binding},
      {set + resolved + ",resolved_generation=1", K::Binding},
      {set + resolved + ",resolved_generation=6", K::Binding},
      {set + resolved + ",outcome='done'", K::Corrupt},
      {set + resolved + ",outcome='Applied'", K::Corrupt},
      {set + "bound_generation=6", K::Binding},
      {set + "bound_generation=0", K::Binding},
      {set + "bound_at=0", K::Corrupt},
      {set + "bound_at=-1", K::Database},
      {set + "rig_id='010'", K::Corrupt},
      {set + "rig_id='+10'", K::Corrupt},
      {set + "currency='eth'", K::Corrupt},
      {set + "permit_request_id='short'", K::Corrupt},
      {set + "permit_request_id=provider_execution_id", K::Corrupt},
      {set + "cycle_id='cycle 1'", K::Corrupt},
      {set + "cycle_id=x'6379636c652d31'", K::Database},
  };
  // The expectations need an open row before each change: resolved_at=300 alone is refused there,
  // but would change nothing on a row that the first case had left resolved.
  for (const auto& [tamper, expected] : cases) {
    EXPECT_EQ(after(tamper, [&] { return decode_only_row(); }), expected) << tamper;
  }
  exec_sql(db_, set + resolved);
  auto closed = decode_only_row();
  ASSERT_TRUE(closed.ok() && closed->resolution);
  EXPECT_EQ(closed->resolution->outcome, ResultOutcome::NotSent);
  EXPECT_EQ(closed->resolution->resolved_at, 300);
  EXPECT_EQ(closed->resolution->evidence_sha256, std::string(64, 'e'));
}

TEST_F(ResultReads, TableChecksComeBeforeEveryList) {
  insert_result("execution-1", "cycle-1", "9", "BTC");
  insert_cycle("cycle-2", true);
  // Puts one expectation to four reads. Cycle-2 has no results of its own to decode, so an error
  // from its list must come from the checks on the whole table.
  const auto lists = [&](auto check) {
    check(error_of(check_result_generations(db_, kGeneration)), "generations");
    check(error_of(list_unresolved_automation_results(db_, kGeneration, std::nullopt, 1)), "unresolved");
    check(error_of(list_cycle_automation_results(db_, kGeneration, "cycle-1")), "cycle-1");
    check(error_of(list_cycle_automation_results(db_, kGeneration, "cycle-2")), "cycle without results");
  };
  lists([](std::optional<K> kind, const char* what) { EXPECT_EQ(kind, std::nullopt) << what; });

  const std::string set = "UPDATE bw_native_automation_results SET ";
  // The table checks answer before a row is decoded. An outcome of 'done' is Corrupt to the
  // decoder in DecodeRowRules, but Binding here.
  const std::string tampers[] = {
      "UPDATE bw_native_open_anchors SET last_generation=6 WHERE relation='automation_results'",
      set + "outcome='done',resolved_at=300,evidence_sha256='" + std::string(64, 'e') + "',resolved_generation=3",
      set + "resolved_at=300",
      set + "bound_generation=6",
      set + "outcome='failed',resolved_at=300,evidence_sha256='" + std::string(64, 'e') + "',resolved_generation=6",
      set + "currency='btc'",
  };
  for (const std::string& tamper : tampers) {
    EXPECT_TRUE(db_.execute("SAVEPOINT tamper").ok());
    exec_sql(db_, "PRAGMA ignore_check_constraints=1");
    exec_sql(db_, tamper);
    lists([&](std::optional<K> kind, const char* what) { EXPECT_EQ(kind, K::Binding) << tamper << ": " << what; });
    exec_sql(db_, "PRAGMA ignore_check_constraints=0");
    EXPECT_TRUE(db_.execute("ROLLBACK TO tamper").ok() && db_.execute("RELEASE tamper").ok());
  }
}

// Pages go by execution id, whatever the order of insertion. The outcome of a-2 keeps it out,
// which leaves a-1, a-9 and b-3.
TEST_F(ResultReads, UnresolvedPagesFollowTheCursor) {
  insert_result("b-3", "cycle-1", "42", "BTC");
  insert_result("a-1", "cycle-1", "9", "BTC");
  insert_result("a-2", "cycle-1", "10", "BTC", "applied");
  insert_result("a-9", "cycle-1", "9", "LTC");
  using Ids = std::vector<std::string>;

  EXPECT_EQ(error_of(list_unresolved_automation_results(db_, kGeneration, std::nullopt, 0)), K::Corrupt);
  EXPECT_EQ(error_of(list_unresolved_automation_results(db_, kGeneration, std::nullopt, 257)), K::Corrupt);

  auto exact = list_unresolved_automation_results(db_, kGeneration, std::nullopt, 3);
  ASSERT_TRUE(exact.ok()) << profile_error_name(exact.error().kind);
  EXPECT_EQ(execution_ids(exact->results), (Ids{"a-1", "a-9", "b-3"}));
  EXPECT_FALSE(exact->next_after);

  // With a limit of two, b-3 is left over, so a cursor is given. It names the last row returned,
  // a-9, and the next page starts strictly after it. The limit of three above left nothing over
  // and gave no cursor.
  auto first = list_unresolved_automation_results(db_, kGeneration, std::nullopt, 2);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(execution_ids(first->results), (Ids{"a-1", "a-9"}));
  ASSERT_EQ(first->next_after, "a-9");
  auto rest = list_unresolved_automation_results(db_, kGeneration, first->next_after, 2);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(execution_ids(rest->results), (Ids{"b-3"}));
  EXPECT_FALSE(rest->next_after);

  auto one = list_unresolved_automation_results(db_, kGeneration, std::nullopt, 1);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(execution_ids(one->results), (Ids{"a-1"}));
  EXPECT_EQ(one->results.front().rig_id, "9");
  EXPECT_EQ(one->next_after, "a-1");

  // With a limit of one, a-1 is decoded and a-9 just shows that more follow, so the same change of
  // rig is refused on the first and passes on the second. Dropping the index makes the list fail
  // as a store error.
  const std::pair<std::string, std::optional<K>> cases[] = {
      {"DROP INDEX bw_native_automation_unresolved", K::Database},
      // Not a scope member of the cycle's policy.
      {"UPDATE bw_native_automation_results SET rig_id='11' WHERE provider_execution_id='a-1'", K::Binding},
      {"UPDATE bw_native_automation_results SET cycle_id='cycle-9' WHERE provider_execution_id='a-1'",
       K::Database},
      {"UPDATE bw_native_automation_cycles SET collection_sha256=NULL", K::Binding},
      // The extra row that only tells that more follow is not decoded.
      {"UPDATE bw_native_automation_results SET rig_id='11' WHERE provider_execution_id='a-9'", std::nullopt},
  };
  for (const auto& [tamper, expected] : cases) {
    EXPECT_EQ(after(tamper, [&] { return list_unresolved_automation_results(db_, kGeneration, std::nullopt, 1); }),
              expected)
        << tamper;
  }
}

// Unlike the unresolved list, this one includes resolved results such as x-2. The row y-1 shows
// that results of another cycle stay out.
TEST_F(ResultReads, CycleListOrderAndScope) {
  insert_result("x-1", "cycle-1", "10", "BTC");
  insert_result("x-2", "cycle-1", "9", "LTC", "held");
  insert_result("x-3", "cycle-1", "10", "BCH");
  insert_result("x-4", "cycle-1", "42", "DOGE");
  insert_result("x-5", "cycle-1", "9", "BTC");
  insert_cycle("cycle-2", true);
  insert_result("y-1", "cycle-2", "9", "BTC", "applied");

  auto listed = list_cycle_automation_results(db_, kGeneration, "cycle-1");
  ASSERT_TRUE(listed.ok()) << profile_error_name(listed.error().kind);
  std::vector<std::string> ids;
  for (const auto& result : *listed) ids.push_back(result.binding.provider_execution_id);
  // Rig 9 before rig 10; within a rig, currency text order (BCH before BTC).
  EXPECT_EQ(ids, (std::vector<std::string>{"x-5", "x-2", "x-3", "x-1", "x-4"}));
  EXPECT_TRUE((*listed)[1].resolution);
  EXPECT_TRUE(check_cycle_results(db_, kGeneration, "cycle-1").ok());

  // The list and the check must agree on each case. Rig '11' is well formed but outside the
  // policy's scope, hence Binding; '011' fails on its form, hence Corrupt; a cycle that is not
  // stored is a Database error.
  const std::pair<std::string, std::optional<K>> cases[] = {
      {"UPDATE bw_native_automation_results SET rig_id='11' WHERE provider_execution_id='x-4'", K::Binding},
      {"UPDATE bw_native_automation_results SET rig_id='011' WHERE provider_execution_id='x-4'", K::Corrupt},
      {"UPDATE bw_native_automation_cycles SET started_generation=6 WHERE cycle_id='cycle-1'", K::Binding},
      {"DELETE FROM bw_native_automation_cycles WHERE cycle_id='cycle-1'", K::Database},
  };
  for (const auto& [tamper, expected] : cases) {
    EXPECT_EQ(after(tamper, [&] { return list_cycle_automation_results(db_, kGeneration, "cycle-1"); }), expected)
        << tamper;
    EXPECT_EQ(after(tamper, [&] { return check_cycle_results(db_, kGeneration, "cycle-1"); }), expected) << tamper;
  }
}

// A cycle of a policy over 1,000 rigs with `count` results, five currencies
// per rig, in provider execution id order; the ones past 5,000 name rig
// 1,001, which is no scope member.
class ManyResults : public CycleStore {
 protected:
  // Calls the setup of AutomationDb directly and leaves out that of CycleStore, so the policy used
  // here is the one over 1,000 rigs. It is stored before the cycle that runs it.
  void SetUp() override {
    automation_test::AutomationDb::SetUp();
    policy_ = policy_over_rigs(1000);
    ASSERT_TRUE(db_.execute("BEGIN").ok());
    ASSERT_TRUE(store_policy_rows(db_, policy_, 1, 1).ok());
    ASSERT_TRUE(db_.execute("COMMIT").ok());
    insert_cycle("cycle-1", false);
  }

  void fill(int count) {
    ASSERT_TRUE(db_.execute("BEGIN").ok());
    static const char* const kCurrencies[] = {"BTC", "LTC", "ETH", "DOGE", "BCH"};
    for (int i = 0; i < count; ++i) {
      char id[16];
      // Padding to five digits makes text order match number order: r-00999 sorts before r-01000.
      std::snprintf(id, sizeof id, "r-%05d", i);
      // Five consecutive rows share a rig, each with another currency. Row 7 is rig 2 with ETH (7
      // / 5 + 1 = 2, 7 % 5 = 2), and row 4999 is rig 1000 with BCH.
      const std::string rig = std::to_string(i < 5000 ? i / 5 + 1 : 1001);
      auto insert = db_.statement("INSERT INTO bw_native_automation_results VALUES(?1,'cycle-1',?2,?3,150,2,?4,"
                                  "NULL,NULL,NULL,NULL)");
      ASSERT_TRUE(insert.ok());
      ASSERT_TRUE(insert->bind_all(std::string(id), rig, std::string(kCurrencies[i % 5]),
                                   "permit-request-" + std::string(id))
                      .ok());
      ASSERT_TRUE(insert->run().ok());
    }
    ASSERT_TRUE(db_.execute("COMMIT").ok());
  }
};

TEST_F(ManyResults, ListHoldsAThousand) {
  fill(1000);
  auto listed = list_cycle_automation_results(db_, kGeneration, "cycle-1");
  ASSERT_TRUE(listed.ok()) << profile_error_name(listed.error().kind);
  EXPECT_EQ(listed->size(), 1000u);
  // At five rows per rig, 1,000 rows reach rig 200. It is last because rigs sort by number; sorted
  // as text, 99 would be.
  EXPECT_EQ(listed->back().binding.rig_id, "200");
  fill(0);
  // Rig 201 is in scope and the row is well formed, so it is the count of 1,001 that gives
  // Overflow.
  exec_sql(db_, "INSERT INTO bw_native_automation_results VALUES('r-99999','cycle-1','201','BTC',150,2,"
                "'permit-request-r-99999',NULL,NULL,NULL,NULL)");
  EXPECT_EQ(error_of(list_cycle_automation_results(db_, kGeneration, "cycle-1")), K::Overflow);
}

// The check is not held to the list's 1,000 rows: five currencies for each of 1,000 rigs pass. The
// further row is refused for its rig, with Binding and not Overflow.
TEST_F(ManyResults, CheckHoldsFiveThousand) {
  fill(5000);
  EXPECT_TRUE(check_cycle_results(db_, kGeneration, "cycle-1").ok());
  exec_sql(db_, "INSERT INTO bw_native_automation_results VALUES('r-05000','cycle-1','1001','BTC',150,2,"
                "'permit-request-r-05000',NULL,NULL,NULL,NULL)");
  EXPECT_EQ(error_of(check_cycle_results(db_, kGeneration, "cycle-1")), K::Binding);
}

}  // namespace
}  // namespace bw
