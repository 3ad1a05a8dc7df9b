/*
 * Reads stored automation cycles and the newest history row back through the library and checks
 * which stored states each read accepts. The fixture saves one policy, and cycles go in through
 * plain SQL, so a test can also store states that no normal write would produce. Each table case
 * pairs one SQL change with the expected error kind, where nullopt means that the read still
 * succeeds. The helper `after` applies the change inside a savepoint, runs the read and rolls
 * back, so the cases do not affect one another.
 */
#include "profile/automation/checks/cycle_reads.h"

#include <gtest/gtest.h>

#include "profile/tests/automation/checks/cycle_store_fixture.h"

namespace bw {
namespace {

using automation_checks_test::CycleStore;
using automation_checks_test::K;
using automation_checks_test::sql_text;
using automation_checks_test::error_of;
using automation_checks_test::exec_sql;

class CycleReads : public CycleStore {
 protected:
  // The base set-up has to run first: insert_cycle copies the policy and scope digests from
  // `policy_`, which is filled there.
  void SetUp() override {
    CycleStore::SetUp();
    insert_cycle("cycle-1", false);
  }
};

// The expected values are the literals of insert_cycle: head revision 3, start time 100 and
// started generation 2. The stage documents are short texts stored as blobs beside their SHA-256,
// so the text can be compared directly.
TEST_F(CycleReads, ReadsEveryStageOfAStoredCycle) {
  auto cycle = read_automation_cycle(db_, kGeneration, "cycle-1");
  ASSERT_TRUE(cycle.ok()) << profile_error_name(cycle.error().kind);
  EXPECT_EQ(cycle->start.cycle_id, "cycle-1");
  EXPECT_EQ(cycle->start.policy_digest, policy_.policy_digest);
  EXPECT_EQ(cycle->start.scope_digest, policy_.scope_digest);
  EXPECT_EQ(cycle->start.head_revision, 3);
  EXPECT_EQ(cycle->start.started_at, 100);
  EXPECT_EQ(cycle->started_generation, 2u);
  ASSERT_TRUE(cycle->collection && cycle->recommendation_request && cycle->recommendation_reply && cycle->prepared);
  EXPECT_EQ(cycle->collection->sha256, sha256_hex("collected"));
  EXPECT_EQ(std::string(cycle->recommendation_reply->document.begin(), cycle->recommendation_reply->document.end()),
            "reply");
  EXPECT_FALSE(cycle->held_code);
  EXPECT_FALSE(cycle->terminal);

  // The held code and the terminal detail come back exactly as stored, capitals and spaces
  // included. A terminal time of 0 is accepted, and terminal generation 5 equals kGeneration, the
  // highest the read allows.
  exec_sql(db_, "UPDATE bw_native_automation_cycles SET held_code='Any Text',terminal_outcome='reconciled',"
                "terminal_at=0,terminal_detail='Kept As Stored',terminal_generation=5");
  auto ended = read_automation_cycle(db_, kGeneration, "cycle-1");
  ASSERT_TRUE(ended.ok()) << profile_error_name(ended.error().kind);
  EXPECT_EQ(ended->held_code, "Any Text");
  EXPECT_EQ(ended->terminal, (CycleTerminal{CycleOutcome::Reconciled, 0, "Kept As Stored"}));
}

TEST_F(CycleReads, RowRules) {
  // Three of the four terminal columns. Used alone it leaves terminal_generation NULL, a
  // half-ended cycle that is refused as Binding; the cases then append different generations.
  const std::string terminal = "terminal_outcome='applied',terminal_at=9,terminal_detail='done'";
  // With the profile at generation 5 and the cycle started at 2, a start generation of 5 passes
  // while 0 and 6 do not, and a terminal generation of 2 passes while 1 and 6 do not. A stage
  // needs both its document and its digest, and an empty document is refused even with the right
  // digest. The collection may be absent as a whole, but a reply needs its request and a prepared
  // document its reply. A well-formed digest that names no policy gives Database, whereas a scope
  // digest that differs from the policy's gives Binding.
  const std::pair<std::string, std::optional<K>> cases[] = {
      {"UPDATE bw_native_automation_cycles SET started_generation=6", K::Binding},
      {"UPDATE bw_native_automation_cycles SET started_generation=5", std::nullopt},
      {"UPDATE bw_native_automation_cycles SET started_generation=0", K::Binding},
      {"UPDATE bw_native_automation_cycles SET collection_sha256=NULL", K::Binding},
      {"UPDATE bw_native_automation_cycles SET collection=NULL,collection_sha256=NULL", std::nullopt},
      {"UPDATE bw_native_automation_cycles SET recommendation_reply=NULL,recommendation_reply_sha256=NULL",
       K::Binding},
      {"UPDATE bw_native_automation_cycles SET recommendation_request=NULL,recommendation_request_sha256=NULL",
       K::Binding},
      {"UPDATE bw_native_automation_cycles SET recommendation_request_sha256=NULL", K::Binding},
      {"UPDATE bw_native_automation_cycles SET prepared=NULL", K::Binding},
      {"UPDATE bw_native_automation_cycles SET " + terminal, K::Binding},
      {"UPDATE bw_native_automation_cycles SET " + terminal + ",terminal_generation=1", K::Binding},
      {"UPDATE bw_native_automation_cycles SET " + terminal + ",terminal_generation=6", K::Binding},
      {"UPDATE bw_native_automation_cycles SET " + terminal + ",terminal_generation=2", std::nullopt},
      {"UPDATE bw_native_automation_cycles SET terminal_outcome='Applied',terminal_at=9,terminal_detail='done',"
       "terminal_generation=3",
       K::Corrupt},
      {"UPDATE bw_native_automation_cycles SET terminal_outcome='',terminal_at=9,terminal_detail='done',"
       "terminal_generation=3",
       K::Corrupt},
      {"UPDATE bw_native_automation_cycles SET collection=CAST('collectee' AS BLOB)", K::Binding},
      {"UPDATE bw_native_automation_cycles SET prepared_sha256=upper(prepared_sha256)", K::Binding},
      {"UPDATE bw_native_automation_cycles SET collection=x'',collection_sha256=" + sql_text(sha256_hex("")),
       K::Binding},
      {"UPDATE bw_native_automation_cycles SET collection='collected'", K::Database},
      {"UPDATE bw_native_automation_cycles SET head_revision=-1", K::Database},
      {"UPDATE bw_native_automation_cycles SET started_at=0", K::Corrupt},
      {"UPDATE bw_native_automation_cycles SET policy_digest=upper(policy_digest)", K::Corrupt},
      {"UPDATE bw_native_automation_cycles SET policy_digest=" + sql_text(std::string(64, 'a')), K::Database},
      {"UPDATE bw_native_automation_cycles SET scope_digest=" + sql_text(std::string(64, 'a')), K::Binding},
      {"UPDATE bw_native_automation_policies SET recorded_generation=6", K::Binding},
  };
  // The lambda runs after the change and before the rollback, so each read sees exactly one
  // altered row set.
  for (const auto& [tamper, expected] : cases) {
    EXPECT_EQ(after(tamper, [&] { return read_automation_cycle(db_, kGeneration, "cycle-1"); }), expected)
        << tamper;
  }
  // An identifier with no stored row is reported as Database, not as an empty result.
  EXPECT_EQ(error_of(read_automation_cycle(db_, kGeneration, "cycle-2")), K::Database);
  // The row is renamed first so that the lookup can find it; the refusal then comes from the space
  // in the identifier and is Corrupt, not the Database of an absent row. The rename is not rolled
  // back, so it stands last.
  exec_sql(db_, "UPDATE bw_native_automation_cycles SET cycle_id='cycle 1'");
  EXPECT_EQ(error_of(read_automation_cycle(db_, kGeneration, "cycle 1")), K::Corrupt);
}

// Starts without cycles, unlike CycleReads, because the first check needs an empty history table.
class HistoryReads : public CycleStore {};

TEST_F(HistoryReads, NewestRowAgreesWithItsCycle) {
  // An empty history is a successful read that holds no entry, so the result and the value inside
  // it are tested separately.
  auto empty = latest_automation_history(db_, kGeneration);
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(*empty);

  // Both cycles are stored as ended, with outcome applied, time 200 and detail done, and the
  // history rows repeat these values because the read compares them. The generations may differ:
  // row 2 is recorded at 4 while its cycle ended at 3.
  insert_cycle("cycle-1", true);
  insert_cycle("cycle-2", true);
  exec_sql(db_, "INSERT INTO bw_native_automation_history VALUES(1,'cycle-1','applied',200,'done',3)");
  exec_sql(db_, "INSERT INTO bw_native_automation_history VALUES(2,'cycle-2','applied',200,'done',4)");
  auto latest = latest_automation_history(db_, kGeneration);
  ASSERT_TRUE(latest.ok()) << profile_error_name(latest.error().kind);
  ASSERT_TRUE(*latest);
  EXPECT_EQ((*latest)->history_id, 2u);
  EXPECT_EQ((*latest)->cycle_id, "cycle-2");
  EXPECT_EQ((*latest)->outcome, CycleOutcome::Applied);
  EXPECT_EQ((*latest)->terminal_at, 200u);
  EXPECT_EQ((*latest)->detail_code, "done");
  EXPECT_EQ((*latest)->cycle.start.cycle_id, "cycle-2");

  // The two fragments aim a change at row 2, the newest, which is the one the read returns.
  const std::string newest = "UPDATE bw_native_automation_history SET ";
  const std::string where = " WHERE history_id=2";
  // An outcome that parses but differs from the cycle's, such as failed, is Binding; a spelling
  // that does not parse, such as Applied, is Corrupt. The case with history_id=0 also deletes row
  // 1, since otherwise row 1 would be the newest and the read would pass.
  const std::pair<std::string, std::optional<K>> cases[] = {
      {newest + "detail_code='other'" + where, K::Binding},
      {newest + "terminal_at=201" + where, K::Binding},
      {newest + "outcome='failed'" + where, K::Binding},
      {newest + "outcome='Applied'" + where, K::Corrupt},
      {newest + "recorded_generation=6" + where, K::Binding},
      {newest + "recorded_generation=0" + where, K::Binding},
      {newest + "history_id=0" + where + ";DELETE FROM bw_native_automation_history WHERE history_id=1", K::Binding},
      {newest + "cycle_id='cycle-3'" + where, K::Database},
      {"UPDATE bw_native_automation_cycles SET terminal_outcome=NULL,terminal_at=NULL,terminal_detail=NULL,"
       "terminal_generation=NULL WHERE cycle_id='cycle-2'",
       K::Binding},
      // An older row is not read.
      {"UPDATE bw_native_automation_history SET detail_code='other' WHERE history_id=1", std::nullopt},
  };
  for (const auto& [tamper, expected] : cases) {
    EXPECT_EQ(after(tamper, [&] { return latest_automation_history(db_, kGeneration); }), expected) << tamper;
  }
}

}  // namespace
}  // namespace bw
