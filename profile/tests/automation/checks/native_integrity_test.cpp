/*
 * Runs the integrity check over the automation tables, first on a fresh store and then on one in
 * use, and checks how the backup check picks a profile load by schema version. The store in use is
 * consistent when set up, and each case changes some rows in a savepoint and asks for the verdict.
 * A case may recompute the anchors after its change, which separates two questions: whether an
 * anchor notices the change, and whether the rows themselves still agree. The backup tests replace
 * the real loads with stubs that record which version was called.
 */
#include "profile/automation/checks/native_integrity.h"

#include <gtest/gtest.h>

#include "profile/tests/automation/checks/backup_check_support.h"
#include "profile/tests/automation/checks/cycle_store_fixture.h"

namespace bw {
namespace {

using automation_checks_test::CycleStore;
using automation_checks_test::error_of;
using automation_checks_test::exec_sql;
using automation_checks_test::K;
using automation_checks_test::reanchor_all;
using automation_checks_test::sql_text;

// Adds no rows of its own, so the check sees the store just as the base fixture leaves it.
class FreshIntegrity : public automation_test::AutomationDb {};

TEST_F(FreshIntegrity, PassesWithAnyGeneration) {
  // With no automation rows in use, no generation is too low or too high for the check: 0 passes,
  // and so does 2^53, which the profile load itself would refuse.
  for (std::uint64_t generation : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1} << 53}) {
    EXPECT_TRUE(verify_native_table_integrity(db_, generation).ok()) << generation;
  }
}

// A store in use, anchored at generation 4: the head enabled on the saved
// policy with cycle-2 active and one unresolved result, cycle-1 ended with
// its history row and resolved result, and one valuation snapshot.
class Integrity : public CycleStore {
 protected:
  // One below kGeneration, so the same store can be checked at its own generation, one above it
  // and one below it.
  static constexpr std::uint64_t kAnchored = 4;

  void SetUp() override {
    CycleStore::SetUp();
    insert_cycle("cycle-1", true);
    insert_result("y-1", "cycle-1", "9", "BTC", "applied");
    exec_sql(db_, "INSERT INTO bw_native_automation_history VALUES(1,'cycle-1','applied',200,'done',3)");
    insert_cycle("cycle-2", false);
    insert_result("x-1", "cycle-2", "10", "LTC");
    // The bytes x'7b7d' are the text {}, which is what the stored digest covers. The row is
    // recorded at generation 4, the same as the anchors.
    exec_sql(db_, "INSERT INTO bw_native_valuation_snapshots VALUES(1,4,100,x'7b7d'," +
                      sql_text(sha256_hex("{}")) + ")");
    // The head has to name cycle-2 because it is the open cycle; cycle-1 has already ended.
    exec_sql(db_, "UPDATE bw_native_automation_head SET revision=4,enabled=1,policy_digest=" +
                      sql_text(policy_.policy_digest) + ",active_cycle_id='cycle-2'");
    // Anchors are computed from the stored rows, so this comes last. A row added afterwards would
    // leave its anchor with old totals and each case would start from a refused store.
    ASSERT_TRUE(reanchor_all(db_, kAnchored).ok());
  }

  // The verdict at `generation` after `tamper`, with the anchors recomputed
  // from the tampered rows when `reanchor` is set, all rolled back after.
  std::optional<K> verdict_after(const std::string& tamper, bool reanchor, std::uint64_t generation = kGeneration) {
    return after(tamper, [&]() -> ProfileStatus {
      // Re-anchoring after the change makes the totals and the digest match the altered rows, so a
      // refusal then comes from a rule about the rows. Without it, a stale anchor or digest is
      // enough to refuse. If re-anchoring itself fails, its error becomes the verdict.
      if (reanchor) {
        if (auto anchored = reanchor_all(db_, kAnchored); !anchored) return anchored;
      }
      return verify_native_table_integrity(db_, generation);
    });
  }
};

TEST_F(Integrity, AStoreInUsePassesUpToItsGeneration) {
  EXPECT_TRUE(verify_native_table_integrity(db_, kAnchored).ok());
  EXPECT_TRUE(verify_native_table_integrity(db_, kGeneration).ok());
  // At generation 3 the anchors and the valuation row, all stamped 4, lie in the future of the
  // profile.
  EXPECT_EQ(error_of(verify_native_table_integrity(db_, kAnchored - 1)), K::Binding);
}

TEST_F(Integrity, AnyAnchorAboveTheGenerationIsRefused) {
  for (AnchorRelation relation : kAnchorRelationsInCreationOrder) {
    const std::string name(anchor_relation_name(relation));
    // One relation at a time is stamped 6, above the generation 5 given to the check, so each
    // anchor is shown to be compared and not just the first.
    EXPECT_EQ(after("UPDATE bw_native_open_anchors SET last_generation=6 WHERE relation='" + name + "'",
                    [&]() -> ProfileStatus {
                      // The digest is rewritten after the stamp so that a stale digest cannot be
                      // the cause of the refusal.
                      if (auto stored = store_anchor_set_digest(db_); !stored) return stored;
                      return verify_native_table_integrity(db_, kGeneration);
                    }),
              K::Binding)
        << name;
  }
}

TEST_F(Integrity, RowsThatDisagreeWithTheHeadOrTheGeneration) {
  const std::string cycle_2 = " WHERE cycle_id='cycle-2'";
  // A complete and valid ending at generation 4. Any refusal is therefore about the head, which
  // still names cycle-2 as active until the second statement clears it.
  const std::string end_cycle_2 = "UPDATE bw_native_automation_cycles SET terminal_outcome='failed',terminal_at=9,"
                                  "terminal_detail='stopped',terminal_generation=4" + cycle_2;
  // Copies cycle-2 under a new identifier with its four terminal columns NULL, which gives the
  // store two open cycles. Switching off check constraints does not lift an index, so the case
  // drops the active-cycle index before this insert.
  const std::string open_cycle_3 =
      "INSERT INTO bw_native_automation_cycles SELECT 'cycle-3',policy_digest,scope_digest,head_revision,"
      "stop_generation,started_at,started_generation,collection,collection_sha256,recommendation_request,"
      "recommendation_request_sha256,recommendation_reply,recommendation_reply_sha256,held_code,prepared,"
      "prepared_sha256,NULL,NULL,NULL,NULL FROM bw_native_automation_cycles" + cycle_2;
  const std::string valuation = "UPDATE bw_native_valuation_snapshots SET ";
  struct Case {
    std::string tamper;
    bool reanchor;
    std::optional<K> expected;
  };
  // The head and the open cycle must name each other: clearing the head while cycle-2 is open, or
  // pointing it at the ended cycle-1, is Binding, while a cycle or policy that is not stored is
  // Database. Rig 11 is refused because the policy covers rigs 9, 10 and 42. Generations are held
  // to the range up to 5, so a valuation recorded at 5 passes and one at 6 does not. The valuation
  // digest must match its bytes in lower case, and an empty document is refused.
  const Case cases[] = {
      {"", true, std::nullopt},
      // The head changed without its anchor-set digest.
      {"UPDATE bw_native_automation_head SET due_at=50", false, K::Binding},
      {"UPDATE bw_native_automation_head SET due_at=50", true, std::nullopt},
      // The active cycle's row changed without its anchor.
      {"UPDATE bw_native_automation_cycles SET held_code='held'" + cycle_2, false, K::Binding},
      {"UPDATE bw_native_automation_cycles SET held_code='held'" + cycle_2, true, std::nullopt},
      {end_cycle_2, true, K::Binding},
      {end_cycle_2 + ";UPDATE bw_native_automation_head SET active_cycle_id=NULL", true, std::nullopt},
      {"UPDATE bw_native_automation_head SET active_cycle_id=NULL", true, K::Binding},
      {"UPDATE bw_native_automation_head SET active_cycle_id='cycle-1'", true, K::Binding},
      {"UPDATE bw_native_automation_head SET active_cycle_id='cycle-9'", true, K::Database},
      {"UPDATE bw_native_automation_head SET policy_digest=" + sql_text(std::string(64, 'a')), true, K::Database},
      {"DROP INDEX bw_native_automation_active_cycle;" + open_cycle_3, true, K::Binding},
      {"UPDATE bw_native_automation_cycles SET collection_sha256=NULL" + cycle_2, true, K::Binding},
      {"UPDATE bw_native_automation_results SET rig_id='11' WHERE provider_execution_id='x-1'", true, K::Binding},
      {"UPDATE bw_native_automation_results SET bound_generation=0 WHERE provider_execution_id='y-1'", true,
       K::Binding},
      {"UPDATE bw_native_automation_results SET bound_generation=6 WHERE provider_execution_id='y-1'", true,
       K::Binding},
      {"UPDATE bw_native_automation_policies SET recorded_generation=6", true, K::Binding},
      {valuation + "document_sha256=substr(document_sha256,2)", true, K::Binding},
      {valuation + "document_sha256=upper(document_sha256)", true, K::Binding},
      {valuation + "document=x''", true, K::Binding},
      {valuation + "observed_at=0", true, K::Binding},
      {valuation + "recorded_generation=6", true, K::Binding},
      {valuation + "recorded_generation=5", true, std::nullopt},
      // Rows that the integrity check leaves to their own reads.
      {"UPDATE bw_native_automation_history SET detail_code='other'", true, std::nullopt},
  };
  // Some changes appear twice, with and without re-anchoring, so the message says which of the two
  // failed.
  for (const Case& c : cases) {
    EXPECT_EQ(verdict_after(c.tamper, c.reanchor), c.expected) << c.tamper << (c.reanchor ? " (re-anchored)" : "");
  }
}

class BackupCheck : public automation_test::AutomationDb {
 protected:
  std::optional<K> verdict(const std::string& rows, const ProfileLoadsForBackup& loads) {
    EXPECT_TRUE(db_.execute("SAVEPOINT rows").ok());
    // The columns after id have no declared type, so SQLite keeps the storage class of what is
    // inserted. With an INTEGER column, '2' and 2.0 would both be turned into the integer 2 and
    // the cases for wrong storage classes would test nothing.
    exec_sql(db_, "CREATE TABLE bw_native_profile(id INTEGER PRIMARY KEY,schema_version,generation)");
    if (!rows.empty()) exec_sql(db_, rows);
    const auto kind = error_of(verify_profile_for_backup(db_, loads));
    // ROLLBACK TO undoes the table but leaves the savepoint open; RELEASE then closes it, so the
    // next case can create the table again.
    EXPECT_TRUE(db_.execute("ROLLBACK TO rows").ok() && db_.execute("RELEASE rows").ok());
    return kind;
  }
};

TEST_F(BackupCheck, LoadsTheDeclaredVersion) {
  std::vector<int> loaded;
  const auto load = [&](int version, std::optional<K> answer) {
    // The stub keeps copies of `version` and `answer`, which end with the outer call, but refers
    // to the shared `loaded` so that the test can see which loads ran.
    return [&loaded, version, answer](SqliteConnection&) -> ProfileStatus {
      loaded.push_back(version);
      if (answer) return profile_error(*answer);
      return Ok<ProfileError>();
    };
  };
  // The version 2 load comes first in the struct. The two stubs answer differently, so the verdict
  // also shows which one was used.
  const ProfileLoadsForBackup both{load(2, std::nullopt), load(1, K::Binding)};
  struct Case {
    std::string rows;
    std::optional<K> expected;
    std::vector<int> loaded;
  };
  // Versions 3 and 0 are integers and give Unsupported. Text, a real number or a row under another
  // id do not match the query, which counts as no row and gives Corrupt. In all of these no load
  // may run.
  const Case cases[] = {
      {"INSERT INTO bw_native_profile VALUES(1,2,7)", std::nullopt, {2}},
      {"INSERT INTO bw_native_profile VALUES(1,1,7)", K::Binding, {1}},
      {"INSERT INTO bw_native_profile VALUES(1,3,7)", K::Unsupported, {}},
      {"INSERT INTO bw_native_profile VALUES(1,0,7)", K::Unsupported, {}},
      {"INSERT INTO bw_native_profile VALUES(1,'2',7)", K::Corrupt, {}},
      {"INSERT INTO bw_native_profile VALUES(1,2.0,7)", K::Corrupt, {}},
      {"INSERT INTO bw_native_profile VALUES(2,2,7)", K::Corrupt, {}},
      {"", K::Corrupt, {}},
  };
  for (const Case& c : cases) {
    // The record is shared by all cases, so it is emptied before each one.
    loaded.clear();
    EXPECT_EQ(verdict(c.rows, both), c.expected) << c.rows;
    EXPECT_EQ(loaded, c.loaded) << c.rows;
  }
  // An empty function stands for a version without a load and gives Unsupported even though the
  // version number is known.
  EXPECT_EQ(verdict("INSERT INTO bw_native_profile VALUES(1,1,7)", {load(2, std::nullopt), {}}), K::Unsupported);
  // The version 1 stub would succeed here, so the Database verdict shows that a failed version 2
  // load is passed on and not retried with the other.
  const ProfileLoadsForBackup failing_v2{load(2, K::Database), load(1, std::nullopt)};
  EXPECT_EQ(verdict("INSERT INTO bw_native_profile VALUES(1,2,7)", failing_v2), K::Database);
}

}  // namespace
}  // namespace bw
