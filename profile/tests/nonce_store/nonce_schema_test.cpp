// The store file, its open and its schema check.

#include <unistd.h>

#include <limits>

#include "profile/nonce_store/egress_budget.h"
#include "profile/nonce_store/send_reservation.h"
#include "profile/tests/nonce_store/nonce_store_fixture.h"
#include "core/util/sha.h"
#include "testing/fake_random.h"

namespace bw::nonce_test {
namespace {

// Each path departs from the accepted one in a single way: letter case, an added suffix, no
// absolute start, another parent folder. All four give Binding, so a caller cannot tell them apart
// by the kind alone.
TEST_F(NonceStoreTest, PathsOtherThanTheStoreFileAreRefusedBeforeAnyFileIsTouched) {
  for (const std::string& path : {authority() + "/Provider-Nonce.sqlite3",
                                  authority() + "/provider-nonce.sqlite3.bak",
                                  std::string("authority/provider-nonce.sqlite3"),
                                  dir_.sub("missing") + "/provider-nonce.sqlite3"}) {
    // Create is on here, so an open that went ahead regardless could leave a file behind. The
    // check after the loop looks for one at the proper store path.
    auto store = open_nonce_store(path, "", true, services());
    ASSERT_FALSE(store.ok()) << path;
    EXPECT_EQ(store.error().kind, ProfileErrorKind::Binding) << path;
  }
  EXPECT_NE(::access(store_path().c_str(), F_OK), 0);
}

TEST_F(NonceStoreTest, MissingStoreWithoutCreateIsBindingAndCreatesNothing) {
  // With create off, an absent file is an error of the same kind as a wrong path. The access check
  // then proves that SQLite was not left to make an empty file on open.
  auto store = open_nonce_store(store_path(), "", false, services());
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().kind, ProfileErrorKind::Binding);
  EXPECT_NE(::access(store_path().c_str(), F_OK), 0);
}

TEST_F(NonceStoreTest, CreateMakesOnlyTheNoncesTableAndReopenOnlyVerifies) {
  {
    // The inner scope closes this handle before the raw connection and the second open, so what
    // they see is what reached the file.
    NonceStore store = open_key();
    auto full = verify_nonce_schema(store.connection);
    ASSERT_TRUE(full.ok());
    // The result has two layers: ok means the schema is one of the accepted stages, and the value
    // says whether it is the full one. A store with only the nonces table is accepted but not
    // full.
    EXPECT_FALSE(*full);
    EXPECT_EQ(store.k, credential_key_hash(kKeyA));
  }
  RawDb db(store_path());
  // The TEXT primary key makes SQLite add an index of its own, named sqlite_autoindex_..., which
  // the filter drops. In GLOB the underscore is a plain character, whereas in LIKE it would match
  // any one character.
  EXPECT_EQ(db.text("SELECT group_concat(name) FROM sqlite_master WHERE name NOT GLOB 'sqlite_*'"), "nonces");
  EXPECT_EQ(db.text("PRAGMA journal_mode"), "delete");
  // A store at the stage of objects 0 to 2 is accepted as it is.
  for (std::size_t i = 0; i < 3; ++i) db.exec(std::string(kNonceSchemaObjects[i].sql));
  NonceStore again = open_key();
  // The four are nonces and objects 0 to 2. A reopen that completed the schema would give a higher
  // count; the missing objects are left to the first operation that needs them.
  EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master WHERE name NOT GLOB 'sqlite_*'"), 4);
}

TEST_F(NonceStoreTest, FirstReservationLeavesExactlyTheSchemaStatements) {
  NonceStore store = open_key();
  // The store has only the nonces table at this point, so the reservation itself must create all
  // the other objects before it can record its row.
  auto reservation = reserve_keyed_send(store, kOwnerReadWeight);
  ASSERT_TRUE(reservation.ok());
  RawDb db(store_path());
  // Written out here rather than taken from the store's constants, so that a
  // changed byte in either is caught.
  const std::string expected =
      "CREATE TABLE nonces(k TEXT PRIMARY KEY,nonce INTEGER NOT NULL,last REAL NOT NULL)\n"
      "CREATE TABLE bw_provider_dispatch(k TEXT PRIMARY KEY,revision INTEGER NOT NULL,active_id TEXT NOT "
      "NULL,backoff_seconds INTEGER NOT NULL,quarantine INTEGER NOT NULL,clock_rebases INTEGER NOT NULL)\n"
      "CREATE TABLE bw_provider_attempts(k TEXT NOT NULL,id TEXT PRIMARY KEY,weight INTEGER NOT NULL,claimed "
      "INTEGER NOT NULL,request_id TEXT NOT NULL,intent TEXT NOT NULL)\n"
      "CREATE INDEX bw_provider_attempts_key ON bw_provider_attempts(k)\n"
      "CREATE TABLE bw_provider_egress(id INTEGER PRIMARY KEY CHECK(id=1),last REAL NOT NULL,clock_rebases "
      "INTEGER NOT NULL)\n"
      "CREATE TABLE bw_provider_egress_attempts(id TEXT PRIMARY KEY,k TEXT NOT NULL,weight INTEGER NOT NULL,at "
      "REAL NOT NULL)\n"
      "CREATE INDEX bw_provider_egress_attempts_time ON bw_provider_egress_attempts(at,id)\n"
      "CREATE TABLE bw_provider_listing_dispatches(k TEXT NOT NULL,execution_id TEXT NOT NULL,claim_id TEXT "
      "NOT NULL,reservation_id TEXT NOT NULL,nonce INTEGER NOT NULL,body_digest TEXT NOT NULL,PRIMARY "
      "KEY(k,execution_id),UNIQUE(k,claim_id),UNIQUE(k,reservation_id),UNIQUE(k,nonce))\n";
  std::string stored;
  for (int row = 0;; ++row) {
    // Reading by rowid gives the objects in the order they were created, so a changed order fails
    // as well as a changed byte. Automatic indexes have NULL as their sql and are skipped. Past
    // the last row text() returns an empty string, which ends the loop.
    const std::string sql = db.text(
        "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid LIMIT 1 OFFSET " + std::to_string(row));
    if (sql.empty()) break;
    stored += sql + "\n";
  }
  // The table of sending journals is not among the expected statements: a plain reservation does
  // not create it.
  EXPECT_EQ(stored, expected);
}

TEST_F(NonceStoreTest, StoresThatAreNotOneOfTheStagesAreUnsupported) {
  // Each statement is run on a new store that holds only nonces. The spacing case differs from the
  // real table by one space after a comma, so the stored text must match exactly, not just the
  // columns. Objects 0 and 1 without 2 are refused although 0 to 2 are accepted: a stage is
  // complete or it is not a stage. The WAL mode is kept in the file, so it outlives the raw
  // connection that set it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"spacing", "DROP TABLE nonces; CREATE TABLE nonces(k TEXT PRIMARY KEY, nonce INTEGER NOT NULL,last REAL NOT NULL)"},
      {"extra view", "CREATE VIEW v AS SELECT 1"},
      {"extra table", "CREATE TABLE other(x)"},
      {"user_version", "PRAGMA user_version=1"},
      {"application_id", "PRAGMA application_id=7"},
      {"wal", "PRAGMA journal_mode=WAL"},
      {"stage 0-1", std::string(kNonceSchemaObjects[0].sql) + ";" + std::string(kNonceSchemaObjects[1].sql)},
      {"no nonces", "DROP TABLE nonces; " + std::string(kNonceSchemaObjects[0].sql) + ";" +
                        std::string(kNonceSchemaObjects[1].sql) + ";" + std::string(kNonceSchemaObjects[2].sql)},
      // The sending journals exist only beside the listing writes they name.
      {"journals before listing writes", std::string(kListingJournalsObject.sql)},
  };
  for (const auto& [name, sql] : cases) {
    ::unlink(store_path().c_str());
    { NonceStore store = open_key(); }
    { RawDb(store_path()).exec(sql); }
    // The file exists by now, so create can stay off. A missing file would give Binding, which
    // keeps that failure distinct from the Unsupported expected here.
    auto store = open_nonce_store(store_path(), "", false, services());
    ASSERT_FALSE(store.ok()) << name;
    EXPECT_EQ(store.error().kind, ProfileErrorKind::Unsupported) << name;
  }
}

// A store an earlier tree left with the full schema stays full; the table
// of sending journals joins it, made by a listing claim, and nothing else
// of that name is taken for it.
TEST_F(NonceStoreTest, TheSendingJournalsTableIsOptionalBesideTheFullSchema) {
  // One handle stays open through all the changes made by the raw connection. The check can
  // therefore be repeated on a live connection and answers for the schema as it is now, not as it
  // was at open.
  NonceStore store = open_key();
  make_full_schema();
  auto earlier = verify_nonce_schema(store.connection);
  ASSERT_TRUE(earlier.ok());
  EXPECT_TRUE(*earlier);
  RawDb(store_path()).exec(std::string(kListingJournalsObject.sql));
  auto joined = verify_nonce_schema(store.connection);
  ASSERT_TRUE(joined.ok());
  // Still true with the extra table: the value speaks of the full schema and does not show whether
  // the journals table is there.
  EXPECT_TRUE(*joined);
  // In this table journal may be NULL. The handle that accepted the store a moment ago now refuses
  // it, so having the right name is not enough.
  RawDb(store_path()).exec("DROP TABLE bw_provider_listing_journals; CREATE TABLE bw_provider_listing_journals(k "
                           "TEXT NOT NULL,execution_id TEXT NOT NULL,journal TEXT,PRIMARY KEY(k,execution_id))");
  EXPECT_EQ(verify_nonce_schema(store.connection).error().kind, ProfileErrorKind::Unsupported);
}

// Starts from a store with attempts but no egress tables. If any attempt is recorded, the upgrade
// adds one egress row with an empty key and weight 80, the highest total the egress table may
// hold, so the budget counts as spent from that time. Without attempts no such row is needed. The
// attempt's key 'x' belongs to no open handle, so weight under any key counts.
TEST_F(NonceStoreTest, EnsureDispatchSchemaAddsThePlaceholderOnlyForRecordedWeight) {
  for (const bool weighted : {true, false}) {
    ::unlink(store_path().c_str());
    NonceStore store = open_key();
    {
      RawDb db(store_path());
      for (std::size_t i = 0; i < 3; ++i) db.exec(std::string(kNonceSchemaObjects[i].sql));
      if (weighted) db.exec("INSERT INTO bw_provider_attempts VALUES('x'," + sql_text(hex_id(1)) + ",3,0,'','')");
    }
    // The schema step runs inside a transaction that the caller begins and commits. An immediate
    // one takes SQLite's write lock at the start, so no other writer can get in between the look
    // at the schema and the change.
    auto transaction = SqliteTransaction::begin_immediate(store.connection);
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(ensure_dispatch_schema(store.connection, 1234.5, system_random()).ok());
    ASSERT_TRUE(transaction->commit().ok());
    RawDb db(store_path());
    // The time passed in becomes the egress clock, with no rebases counted yet. The placeholder
    // below carries the same time, since an attempt later than last would break the rules for
    // egress rows.
    EXPECT_EQ(db.text("SELECT last||','||clock_rebases FROM bw_provider_egress"), "1234.5,0");
    EXPECT_EQ(db.text("SELECT count(*) FROM bw_provider_egress_attempts WHERE k='' AND weight=80 AND at=1234.5"),
              weighted ? "1" : "0");
    // On the full schema nothing changes.
    const std::string before = db.dump();
    auto again = SqliteTransaction::begin_immediate(store.connection);
    // The time differs on purpose: had the egress row been written again, the dump would show
    // 9999.0 in place of 1234.5.
    ASSERT_TRUE(ensure_dispatch_schema(store.connection, 9999.0, system_random()).ok());
    ASSERT_TRUE(again->commit().ok());
    EXPECT_EQ(db.dump(), before);
  }
}

TEST_F(NonceStoreTest, EgressRowsThatBreakTheirRulesAreCorrupt) {
  NonceStore store = open_key();
  make_full_schema();
  // The same clock reading that make_full_schema stored as last. A row at this time is just within
  // the rule, and the same value plus 1 is after last.
  const std::string at = wall_text();
  // Each case breaks one rule and keeps the others. In the total case 41 and 40 are fine as single
  // weights, and only their sum of 81 is over the limit of 80. The upper-case id has the right
  // length of 64.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"weight 0", "INSERT INTO bw_provider_egress_attempts VALUES(" + sql_text(hex_id(1)) + ",''," + "0," + at + ")"},
      {"weight 81", "INSERT INTO bw_provider_egress_attempts VALUES(" + sql_text(hex_id(1)) + ",''," + "81," + at + ")"},
      {"total 81", "INSERT INTO bw_provider_egress_attempts VALUES(" + sql_text(hex_id(1)) + ",'',41," + at +
                       ");INSERT INTO bw_provider_egress_attempts VALUES(" + sql_text(hex_id(2)) + ",'',40," + at + ")"},
      {"after last", "INSERT INTO bw_provider_egress_attempts VALUES(" + sql_text(hex_id(1)) + ",'',1," + at + "+1)"},
      {"negative last", "UPDATE bw_provider_egress SET last=-1"},
      {"upper-case id", "INSERT INTO bw_provider_egress_attempts VALUES(" + sql_text(std::string(64, 'A')) + ",'',1," + at + ")"},
  };
  for (const auto& [name, sql] : cases) {
    RawDb db(store_path());
    // Puts back a valid state first, so that a row or a negative last from the case before cannot
    // cause the failure being tested.
    db.exec("DELETE FROM bw_provider_egress_attempts; UPDATE bw_provider_egress SET last=" + at);
    db.exec(sql);
    auto state = read_egress_state(store.connection);
    ASSERT_FALSE(state.ok()) << name;
    EXPECT_EQ(state.error().kind, ProfileErrorKind::Corrupt) << name;
  }
  RawDb(store_path()).exec("DELETE FROM bw_provider_egress");
  auto missing = read_egress_state(store.connection);
  ASSERT_FALSE(missing.ok());
  // An absent egress row is reported as Database, while Corrupt is kept for a row that is there
  // and breaks a rule.
  EXPECT_EQ(missing.error().kind, ProfileErrorKind::Database);
}

TEST_F(NonceStoreTest, DispatchRowsThatBreakTheirRulesAreCorrupt) {
  NonceStore store = open_key();
  make_full_schema();
  const std::string k = sql_text(store.k);
  // This text and the next are left open: each case adds the remaining column values and the
  // closing bracket. After k come revision, active_id, backoff_seconds, quarantine and
  // clock_rebases; after the attempt's id come weight, claimed, request_id and intent.
  const std::string row = "INSERT INTO bw_provider_dispatch VALUES(" + k;
  const std::string attempt = "INSERT INTO bw_provider_attempts VALUES(" + k + "," + sql_text(hex_id(1));
  // The last three cases have a valid dispatch row and a bad attempt. An unclaimed attempt must
  // have no request id, and a claimed one needs a request id within 128 characters together with
  // an intent.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"backoff 3601", row + ",1,'',3601,0,0)"},
      {"revision 0", row + ",0,'',0,0,0)"},
      {"quarantine 2", row + ",1,'',0,2,0)"},
      {"active names no attempt", row + ",1," + sql_text(hex_id(9)) + ",0,0,0)"},
      {"unclaimed with request id", row + ",1,'',0,0,0);" + attempt + ",1,0,'r','')"},
      {"claimed with 129-character id", row + ",1,'',0,0,0);" + attempt + ",1,1," + sql_text(std::string(129, 'r')) +
                                            "," + sql_text(hex_id(2)) + ")"},
      {"claimed without intent", row + ",1,'',0,0,0);" + attempt + ",1,1,'r','')"},
  };
  for (const auto& [name, sql] : cases) {
    RawDb db(store_path());
    db.exec("DELETE FROM bw_provider_dispatch; DELETE FROM bw_provider_attempts");
    db.exec(sql);
    auto state = read_dispatch_state(store.connection, store.k);
    ASSERT_FALSE(state.ok()) << name;
    EXPECT_EQ(state.error().kind, ProfileErrorKind::Corrupt) << name;
  }
  RawDb(store_path()).exec("DELETE FROM bw_provider_dispatch; DELETE FROM bw_provider_attempts");
  auto missing = read_dispatch_state(store.connection, store.k);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ProfileErrorKind::Database);
}

TEST_F(NonceStoreTest, DispatchWriteAtTheLargestRevisionOverflowsAndWritesNothing) {
  NonceStore store = open_key();
  make_full_schema();
  RawDb db(store_path());
  // The number is 2^63-1, the largest SQLite INTEGER. Reading it is fine, but a write has to raise
  // the revision by one and there is no higher value left.
  db.exec("INSERT INTO bw_provider_dispatch VALUES(" + sql_text(store.k) + ",9223372036854775807,'',0,0,0)");
  auto state = read_dispatch_state(store.connection, store.k);
  ASSERT_TRUE(state.ok());
  state->backoff_seconds = 5;
  DispatchMemo memo;
  auto written = write_dispatch_state(store.connection, store.k, *state, memo);
  EXPECT_EQ(kind_of(written), ProfileErrorKind::Overflow);
  // The new back-off of 5 must not have reached the row; the overflow is found before anything is
  // stored.
  EXPECT_EQ(db.text("SELECT backoff_seconds FROM bw_provider_dispatch"), "0");
  // A key without a row changes nothing and succeeds.
  DispatchState other{1, "", 0, false, 0, {}};
  EXPECT_TRUE(write_dispatch_state(store.connection, credential_key_hash(kKeyB), other, memo).ok());
}

TEST(NonceIdentity, AttemptIdsKeepLeadingZeroDigits) {
  testing::ScriptedRandom random;
  auto id = new_attempt_id(random);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->size(), 64u);
  // The scripted bytes start 00 01 02 03, and each must give two digits. Dropping the leading
  // zeros would give 0123 and an id shorter than 64.
  EXPECT_EQ(id->substr(0, 8), "00010203");
  testing::FailingRandom failing;
  EXPECT_EQ(new_attempt_id(failing).error().kind, ProfileErrorKind::Io);
}

TEST(NonceIdentity, HashesAndMutexNames) {
  // The published SHA-256 test value for abc, written out so that the check does not rest on the
  // project's own hash function.
  EXPECT_EQ(credential_key_hash("abc"), "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212");
  // Lower-cased before hashing, the full mapping included.
  EXPECT_EQ(store_path_hash("/Data/AUTHORITY/x"), store_path_hash("/data/authority/x"));
  EXPECT_EQ(store_path_hash("/\xC3\x84"), store_path_hash("/\xC3\xA4"));      // Ä and ä
  // Lower-casing can lengthen the text: the two bytes C4 B0 become the three bytes 69 CC 87. A
  // mapping done in place or one character to one would give another hash.
  EXPECT_EQ(store_path_hash("/\xC4\xB0"), sha256_hex("/i\xCC\x87"));          // İ -> i + combining dot
  EXPECT_EQ(store_path_hash("/\xFF"), sha256_hex("/\xEF\xBF\xBD"));           // invalid byte -> U+FFFD
  const std::string name = mrr_mutex_name(credential_key_hash("abc"));
  EXPECT_EQ(name.size(), 94u);
  EXPECT_EQ(name.substr(0, 30), "Global\\VelmorantBrackenwayMRR.");
}

TEST(NonceIdentity, SendRequestIds) {
  EXPECT_TRUE(is_valid_send_request_id(std::string(128, 'a')));
  EXPECT_TRUE(is_valid_send_request_id("A-z_9"));
  EXPECT_FALSE(is_valid_send_request_id(std::string(129, 'a')));
  EXPECT_FALSE(is_valid_send_request_id(""));
  EXPECT_FALSE(is_valid_send_request_id("a.b"));
}

TEST_F(NonceStoreTest, ReplacedStoreFileNeedsRecovery) {
  NonceStore store = open_key();
  ASSERT_TRUE(recheck_nonce_store_binding(store).ok());
  const std::string other = authority() + "/other";
  testing::write_text_file(other, "");
  // The rename puts another file at the store's path while the open handle still refers to the old
  // one. The path alone looks unchanged, so the recheck has to compare the identity of the file.
  ASSERT_EQ(::rename(other.c_str(), store_path().c_str()), 0);
  EXPECT_EQ(kind_of(recheck_nonce_store_binding(store)), ProfileErrorKind::RecoveryRequired);
}

TEST_F(NonceStoreTest, BindingsAndMatchers) {
  NonceStore store = open_key();
  // A binding joins a storage id of 32 characters with the identity of the open file. The tests
  // below change one part of a copy at a time.
  auto binding = make_nonce_store_binding(std::string(32, 'a'), store.file);
  ASSERT_TRUE(binding.ok());
  EXPECT_TRUE(validate_nonce_store_binding(*binding).ok());
  EXPECT_TRUE(matches_nonce_store_binding(store, *binding, kKeyA));
  EXPECT_FALSE(matches_nonce_store_binding(store, *binding, kKeyB));
  EXPECT_TRUE(matches_nonce_store(store, store_path(), kKeyA));
  EXPECT_TRUE(matches_nonce_store_key_hash(store, store.file.path(), store.k));
  EXPECT_FALSE(matches_nonce_store(store, authority() + "/x/provider-nonce.sqlite3", kKeyA));

  NonceStoreBinding upper = *binding;
  upper.storage_id = std::string(31, 'a') + "A";
  EXPECT_EQ(kind_of(validate_nonce_store_binding(upper)), ProfileErrorKind::Binding);
  NonceStoreBinding renamed = *binding;
  renamed.database.resolved_path = authority() + "/provider-nonce.db";
  EXPECT_EQ(kind_of(validate_nonce_store_binding(renamed)), ProfileErrorKind::Binding);

  auto reopened = open_recorded_nonce_store(*binding, kKeyA, services());
  EXPECT_TRUE(reopened.ok());
  NonceStoreBinding moved = *binding;
  // Path and storage id stay right and only the file index is off by one, which is how another
  // file at the same path would look.
  moved.database.file_index += 1;
  auto refused = open_recorded_nonce_store(moved, kKeyA, services());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ProfileErrorKind::Binding);
}

TEST_F(NonceStoreTest, MissingRecordedStoreIsRecreatedEmptyThenRefused) {
  // Declared outside the scope so that it outlives the handle, which is closed before its file is
  // moved away.
  NonceStoreBinding binding;
  {
    NonceStore store = open_key();
    auto made = make_nonce_store_binding(std::string(32, 'a'), store.file);
    ASSERT_TRUE(made.ok());
    binding = *made;
  }
  // Moved away rather than deleted, so that its inode number cannot be
  // handed to the new file (ext4 reuses freed numbers at once).
  ASSERT_EQ(::rename(store_path().c_str(), (authority() + "/moved").c_str()), 0);
  auto reopened = open_recorded_nonce_store(binding, kKeyA, services());
  ASSERT_FALSE(reopened.ok());
  EXPECT_EQ(reopened.error().kind, ProfileErrorKind::Binding);
  // The open made a new, empty store file, which stays (it is a valid new store).
  EXPECT_EQ(::access(store_path().c_str(), F_OK), 0);
}

}  // namespace
}  // namespace bw::nonce_test
