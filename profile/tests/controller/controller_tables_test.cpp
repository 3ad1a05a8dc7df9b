/*
 * Exercises the SQLite tables that hold a signed lease request from the moment it is saved until a
 * reconciliation receipt answers it. The fixture builds requests and receipts that match them,
 * then hands both to the table functions on one scratch database under one profile view. An intent
 * has to be written before a result can close it, because a receipt is accepted only for an
 * operation that is still pending. Some tests also edit the tables with raw SQL, to reach states
 * the writers do not produce and to see the reader or the triggers refuse them.
 */
#include "profile/controller/controller_tables.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/controller/lease_request.h"
#include "core/controller/reconciliation.h"
#include "core/tests/controller/controller_fixture.h"
#include "profile/tests/store/schema/store_test_db.h"
#include "core/util/random.h"

namespace bw {
namespace {

using namespace controller_test;
using store_test::exec_sql;

// SQLite keeps the text of a CREATE statement with its inner whitespace, and the schema test
// compares that text exactly, so this line break and its eight spaces are part of the expected
// value.
const std::string kIndent = "\n        ";

class ControllerTables : public store_test::ScratchDb {
 protected:
  void SetUp() override {
    ScratchDb::SetUp();
    // SQLite leaves foreign keys unenforced by default and the setting belongs to the connection,
    // so without this the REFERENCES clauses between the tables would have no effect here.
    exec_sql(db_, "PRAGMA foreign_keys=1");
  }

  // Each call signs a new request with system randomness, so two calls for the same rig give two
  // different requests. Tests that need the same request twice must keep the returned value.
  SavedMutation saved_for(const std::string& rig_id, const InstallationSigner& by = signer()) {
    auto request = sign_lease_request(by, 900, LeaseOperation::Acquire,
                                      make_lease_inputs(kAccountId, kGrantId, rig_id, kProofId, 7).value(),
                                      system_random())
                       .value();
    return build_lease_saved_mutation(request).value();
  }

  // A reconciliation receipt for `saved`, issued at `issued_at` and valid for 10 s.
  ReconciliationReply receipt_for(const SavedMutation& saved, std::uint64_t issued_at) {
    // The echoed fields are read back from the saved request itself, so the receipt matches
    // `saved` by construction. A test that wants a mismatch alters the decoded reply afterwards.
    const Original original = decode_saved_controller_request(saved).value();
    Json t = reply_envelope("brackenway_controller_reconciliation", "controller_reconciliation_only",
                            saved.installation_id, "fedcba9876543210fedcba9876543210", 8,
                            "BBECAwQFBgcICQoLDA0ODxAREhMUFRYX");
    t["account_id"] = saved.account_id;
    t["grant_id"] = saved.grant_id;
    t["original_session_id"] = original.session_id;
    t["original_activation_epoch"] = original.activation_epoch;
    t["original_request_id"] = original.request_id;
    t["original_operation"] = std::string(lease_operation_text(original.operation));
    t["original_digest"] = saved_request_digest(saved).value();
    t["provider"] = original.payload.provider;
    t["rig_id"] = original.payload.rig_id;
    t["expected_generation"] = original.payload.expected_generation;
    t["status"] = "committed";
    // There is no real result to hash, so a run of 64 equal hex digits fills the digest's place.
    t["result_digest"] = std::string(64, 'c');
    t["issued_at"] = issued_at;
    t["expires_at"] = issued_at + 10;
    // All fields are set before signing, and the signed text then goes through the real decoder,
    // so a malformed receipt would fail here and not in the call under test.
    return decode_reconciliation_reply(service_signed(t).dump()).value();
  }

  ProfileStatus write_intent(const SavedMutation& saved) {
    return write_controller_intent(db_, profile_, saved);
  }
  // The default `now` of 1000 is the instant that the issue times 990, 1005 and 1006 used below
  // are measured against.
  ProfileStatus write_result(const SavedMutation& saved, const ReconciliationReply& reply,
                             std::uint64_t now = 1000) {
    return write_controller_result(db_, profile_, saved, reply, kIssuer, now);
  }
  // A failed read is recorded as a test failure and then returned as an empty list, so a caller
  // that expects no open operations cannot pass by mistake.
  std::vector<PendingControllerOperation> pending() {
    auto read = read_pending_controller_operations(db_, profile_);
    EXPECT_TRUE(read.ok());
    return read.ok() ? *read : std::vector<PendingControllerOperation>{};
  }
  // The query has to return a row whose first column is a count.
  std::uint64_t rows(const std::string& sql) {
    auto use = db_.statement(sql);
    EXPECT_TRUE(use.ok() && use->step_row().ok());
    return use->count_column(0).value();
  }

  // The view stands at generation 10, which written intents and results record as their own. Its
  // binding comes from the installation key and its account is the one `saved_for` signs for, so
  // requests pass the binding checks unless a test changes one side.
  ControllerProfileView profile_{10, derive_identity_binding(testing::installation_key().public_key()),
                                 std::string(kAccountId)};
};

TEST_F(ControllerTables, FirstIntentCreatesTheTablesWithTheirExactTexts) {
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(rows("SELECT count(*) FROM sqlite_master"), 0U);  // reading created nothing

  const SavedMutation saved = saved_for("1000");
  ASSERT_TRUE(write_intent(saved).ok());
  const std::pair<const char*, std::string> expected[] = {
      {"bw_native_controller_intents",
       "CREATE TABLE bw_native_controller_intents(" + kIndent +
           "request_id TEXT PRIMARY KEY,generation_prepared INTEGER NOT NULL,intent TEXT NOT NULL)"},
      {"bw_native_controller_results",
       "CREATE TABLE bw_native_controller_results(" + kIndent +
           "request_id TEXT PRIMARY KEY REFERENCES bw_native_controller_intents(request_id)," +
           kIndent + "generation_committed INTEGER NOT NULL,receipt TEXT NOT NULL)"},
      {"bw_native_controller_pending",
       "CREATE TABLE bw_native_controller_pending(" + kIndent +
           "rig_id TEXT PRIMARY KEY,request_id TEXT NOT NULL UNIQUE REFERENCES "
           "bw_native_controller_intents(request_id))"},
      {"bw_native_controller_intents_no_update",
       "CREATE TRIGGER bw_native_controller_intents_no_update" + kIndent +
           "BEFORE UPDATE ON bw_native_controller_intents BEGIN SELECT RAISE(ABORT,'immutable "
           "controller intent'); END"},
      {"bw_native_controller_intents_no_delete",
       "CREATE TRIGGER bw_native_controller_intents_no_delete" + kIndent +
           "BEFORE DELETE ON bw_native_controller_intents BEGIN SELECT RAISE(ABORT,'immutable "
           "controller intent'); END"},
      {"bw_native_controller_results_no_update",
       "CREATE TRIGGER bw_native_controller_results_no_update" + kIndent +
           "BEFORE UPDATE ON bw_native_controller_results BEGIN SELECT RAISE(ABORT,'immutable "
           "controller result'); END"},
      {"bw_native_controller_results_no_delete",
       "CREATE TRIGGER bw_native_controller_results_no_delete" + kIndent +
           "BEFORE DELETE ON bw_native_controller_results BEGIN SELECT RAISE(ABORT,'immutable "
           "controller result'); END"},
  };
  auto sql = db_.statement("SELECT sql FROM sqlite_master WHERE name=?1");
  ASSERT_TRUE(sql.ok());
  for (const auto& [name, text] : expected) {
    auto use = db_.statement("SELECT sql FROM sqlite_master WHERE name=?1");
    ASSERT_TRUE(use.ok() && use->bind(1, std::string_view(name)).ok() && use->step_row().ok()) << name;
    EXPECT_EQ(use->text_column(0).value(), text) << name;
  }
  // The indexes SQLite makes by itself for the TEXT primary keys and the UNIQUE column have a NULL
  // sql, so the filter leaves three tables and four triggers. A count of 7 shows that nothing else
  // was created.
  EXPECT_EQ(rows("SELECT count(*) FROM sqlite_master WHERE sql IS NOT NULL"), 7U);

  const auto open = pending();
  ASSERT_EQ(open.size(), 1U);
  EXPECT_EQ(open[0].rig_id, "1000");
  EXPECT_EQ(open[0].request_id, saved_request_request_id(saved).value());
  EXPECT_EQ(open[0].generation_prepared, 10U);
  EXPECT_EQ(open[0].mutation, saved);
}

TEST_F(ControllerTables, IntentsAreRefusedForAnotherAccountInstallationOrOpenRig) {
  const SavedMutation first = saved_for("7");
  ASSERT_TRUE(write_intent(first).ok());

  // Signing with the service key gives this signer another installation hash than the one the
  // profile is bound to.
  const InstallationSigner foreign =
      bind_installation_signer(testing::service_key(), testing::kTestSessionId, 7,
                               installation_hash_of(testing::service_key().public_key()))
          .value();
  SavedMutation other_account = saved_for("8");
  other_account.account_id = "someone-else";
  struct Case {
    const char* what;
    SavedMutation saved;
    ProfileErrorKind kind;
  };
  // The first case is a newly signed request, so it is refused because rig 7 still has an open
  // operation and not because its request id is already stored. The other two use free rigs, which
  // leaves the binding as the only reason to refuse.
  const Case cases[] = {
      {"second operation for the rig", saved_for("7"), ProfileErrorKind::Pending},
      {"another account", other_account, ProfileErrorKind::Binding},
      {"another installation's request", saved_for("9", foreign), ProfileErrorKind::Binding},
  };
  for (const auto& c : cases) {
    auto written = write_intent(c.saved);
    ASSERT_FALSE(written.ok()) << c.what;
    EXPECT_EQ(written.error().kind, c.kind) << c.what;
  }
  // A profile without an account cannot take an intent at all, even one for a free rig signed by
  // its own installation.
  ControllerProfileView no_account = profile_;
  no_account.account_id.reset();
  EXPECT_EQ(write_controller_intent(db_, no_account, saved_for("10")).error().kind,
            ProfileErrorKind::Binding);

  // Once answered, the same request can never be saved again.
  ASSERT_TRUE(write_result(first, receipt_for(first, 1000)).ok());
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(write_intent(first).error().kind, ProfileErrorKind::Conflict);
  // The result removed the pending row but the intent stays, so the old request conflicts while a
  // newly signed one for rig 7 is accepted.
  EXPECT_TRUE(write_intent(saved_for("7")).ok());
}

TEST_F(ControllerTables, AThousandOpenOperationsAdmitNoMore) {
  // Going through the writer once creates the tables that the raw inserts below need.
  ASSERT_TRUE(write_intent(saved_for("1")).ok());
  // One transaction around the loop spares a separate commit for each of its 1996 inserts.
  exec_sql(db_, "BEGIN");
  for (int rig = 2; rig < 1000; ++rig) {
    const SavedMutation saved = saved_for(std::to_string(rig));
    const std::string request_id = saved_request_request_id(saved).value();
    // Generation 5 lies below the profile's 10; the pending read refuses a row prepared after the
    // profile's generation.
    auto intent = db_.statement("INSERT INTO bw_native_controller_intents VALUES(?1,5,?2)");
    ASSERT_TRUE(intent.ok() &&
                intent->bind_all(std::string_view(request_id),
                                 std::string_view(encode_saved_mutation(saved).value()))
                    .ok() &&
                intent->run().ok());
    // The pending row references the intent, so with foreign keys on it has to be inserted second.
    auto mark = db_.statement("INSERT INTO bw_native_controller_pending VALUES(?1,?2)");
    ASSERT_TRUE(mark.ok() &&
                mark->bind_all(std::string_view(std::to_string(rig)), std::string_view(request_id))
                    .ok() &&
                mark->run().ok());
  }
  exec_sql(db_, "COMMIT");
  // Rig 1 plus rigs 2 to 999 make 999, so one more is admitted as the thousandth. Rig 1001 has
  // nothing open itself and is refused for the total alone.
  ASSERT_EQ(pending().size(), 999U);
  ASSERT_TRUE(write_intent(saved_for("1000")).ok());
  EXPECT_EQ(write_intent(saved_for("1001")).error().kind, ProfileErrorKind::Pending);
  EXPECT_EQ(pending().size(), 1000U);
}

TEST_F(ControllerTables, ReceiptsAreCheckedBeforeTheyCloseAnOperation) {
  const SavedMutation saved = saved_for("42");
  ASSERT_TRUE(write_intent(saved).ok());
  ReconciliationReply other_account = receipt_for(saved, 1000);
  other_account.account_id = "someone-else";
  struct Case {
    const char* what;
    SavedMutation saved;
    ReconciliationReply reply;
    std::uint64_t now;
  };
  const SavedMutation never_saved = saved_for("43");
  // With `now` at 1000, a receipt issued at 1006 is too far ahead while 1005 is accepted further
  // down, so the tolerance is 5 s. One issued at 990 expires at 1000, and the expiry instant
  // itself already counts as expired. The last receipt fits its own request, which was never
  // written as an intent.
  const Case cases[] = {
      {"issued 6 s ahead", saved, receipt_for(saved, 1006), 1000},
      {"expired", saved, receipt_for(saved, 990), 1000},
      {"for another account", saved, other_account, 1000},
      {"for an operation not pending", never_saved, receipt_for(never_saved, 1000), 1000},
  };
  for (const auto& c : cases) {
    auto written = write_result(c.saved, c.reply, c.now);
    ASSERT_FALSE(written.ok()) << c.what;
    EXPECT_EQ(written.error().kind, ProfileErrorKind::Binding) << c.what;
  }
  // A refused receipt leaves the operation open, so a valid one can still close it below.
  ASSERT_EQ(pending().size(), 1U);

  ASSERT_TRUE(write_result(saved, receipt_for(saved, 1005), 1000).ok());
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(rows("SELECT count(*) FROM bw_native_controller_results WHERE generation_committed=10"),
            1U);
  // Intents and results are immutable.
  for (const char* change : {"UPDATE bw_native_controller_intents SET generation_prepared=1",
                             "DELETE FROM bw_native_controller_intents",
                             "UPDATE bw_native_controller_results SET receipt='x'",
                             "DELETE FROM bw_native_controller_results"}) {
    auto refused = db_.execute(change);
    ASSERT_FALSE(refused.ok()) << change;
    EXPECT_EQ(refused.error().kind, ProfileErrorKind::Database) << change;
  }
}

TEST_F(ControllerTables, PendingReadRefusesRowsThatBreakTheirRecords) {
  for (const char* rig : {"300", "1000", "2"}) ASSERT_TRUE(write_intent(saved_for(rig)).ok());
  std::vector<std::string> order;
  for (const auto& open : pending()) order.push_back(open.rig_id);
  // Rig ids are text and sort as text, so "1000" comes before "2" and "2" before "300", whatever
  // the order of writing.
  EXPECT_EQ(order, (std::vector<std::string>{"1000", "2", "300"}));

  struct Case {
    const char* what;
    const char* sql;
    ProfileErrorKind kind;
  };
  // Changing an intent needs its update trigger dropped first, or the UPDATE would abort.
  // Generation 11 is one past the profile's 10, and rig 301 no longer agrees with the request
  // signed for 300. A TEXT column keeps a blob as a blob, so the CAST really changes the stored
  // type.
  const Case cases[] = {
      {"prepared after the profile's generation",
       "DROP TRIGGER bw_native_controller_intents_no_update;"
       "UPDATE bw_native_controller_intents SET generation_prepared=11 WHERE request_id="
       "(SELECT request_id FROM bw_native_controller_pending WHERE rig_id='2')",
       ProfileErrorKind::Binding},
      {"row under another rig",
       "UPDATE bw_native_controller_pending SET rig_id='301' WHERE rig_id='300'",
       ProfileErrorKind::Binding},
      {"intent that does not decode",
       "DROP TRIGGER bw_native_controller_intents_no_update;"
       "UPDATE bw_native_controller_intents SET intent='{}' WHERE request_id="
       "(SELECT request_id FROM bw_native_controller_pending WHERE rig_id='2')",
       ProfileErrorKind::Corrupt},
      {"pending row of an answered request",
       "INSERT INTO bw_native_controller_results SELECT request_id,10,'{}' FROM "
       "bw_native_controller_pending WHERE rig_id='2'",
       ProfileErrorKind::Corrupt},
      {"rig id stored as a blob",
       "UPDATE bw_native_controller_pending SET rig_id=CAST('2' AS BLOB) WHERE rig_id='2'",
       ProfileErrorKind::Corrupt},
  };
  for (const auto& c : cases) {
    // The savepoint undoes the damage of each case, dropped triggers included, since SQLite rolls
    // back schema changes too. ROLLBACK TO leaves the savepoint open, so RELEASE has to follow to
    // end it.
    exec_sql(db_, "SAVEPOINT s");
    exec_sql(db_, c.sql);
    auto read = read_pending_controller_operations(db_, profile_);
    ASSERT_FALSE(read.ok()) << c.what;
    EXPECT_EQ(read.error().kind, c.kind) << c.what;
    exec_sql(db_, "ROLLBACK TO s");
    exec_sql(db_, "RELEASE s");
  }
  EXPECT_EQ(pending().size(), 3U);
}

}  // namespace
}  // namespace bw
