/*
 * Copies the small SQLite stores kept beside the customer database and checks what is recorded for
 * each. Every test goes through the same two steps: bind_auxiliary_stores captures the source
 * files, then snapshot_auxiliary_stores takes that set by move and writes the copies into a new
 * folder. Errors name the store they concern, and some of them appear only in the second step. A
 * finished set can be rechecked against its sources, and one found change makes it unusable. The
 * last test binds with an extra flag that copies the files as they lie, log included.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "profile/backup/auxiliary_stores.h"
#include "profile/tests/backup/backup_test_support.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using testing::TempDir;
using K = AuxiliaryFailureKind;

// The schema the budget store must have. The mismatch cases each start from it and change one
// thing.
const std::vector<std::string> kBudgetSchema = {
    "CREATE TABLE clocks(k TEXT PRIMARY KEY,last INTEGER NOT NULL,nonce INTEGER NOT NULL,blocked INTEGER NOT NULL)",
    "CREATE TABLE attempts(k TEXT NOT NULL,at INTEGER NOT NULL)",
    "CREATE INDEX attempts_key_time ON attempts(k,at)",
};

// Runs the statements in order on one connection and closes it. Closing the last connection to a
// WAL database folds its log into the main file, so a store made here leaves no log behind.
void make_store(const std::string& path, const std::vector<std::string>& statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  for (const auto& sql : statements) backup_test::exec(db, sql);
  sqlite3_close(db);
}

class AuxiliaryStores : public ::testing::Test {
 protected:
  CopyControl control() const { return CopyControl{nullptr, clock.monotonic() + std::chrono::seconds(30), &clock}; }
  AuxiliaryBudget budget(std::uint64_t bytes = 1U << 26) const {
    return {bytes, bytes, std::chrono::seconds(30), std::chrono::seconds(60)};
  }
  // Runs both steps; a failure to bind comes back as the result of the whole. The same figure
  // fills both byte limits of the budget.
  AuxiliaryResult<AuxiliaryStoreSet> snapshot(std::uint64_t bytes = 1U << 26) {
    auto sets = bind_auxiliary_stores(profile, nonce, clock);
    if (!sets) return Err{sets.error()};
    return snapshot_auxiliary_stores(std::move(*sets), backup + "/databases", budget(bytes), control());
  }

  // Makes the profile and the backup folder but not databases inside it: the snapshot creates that
  // one and fails if it exists.
  void SetUp() override {
    ASSERT_EQ(::mkdir(profile.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(backup.c_str(), 0700), 0);
  }

  TempDir dir{"bw-aux"};
  std::string profile = dir.sub("profile");
  std::string backup = dir.sub("backup");
  std::string nonce = dir.sub("authority/provider-nonce.sqlite3");  // its folder does not exist
  testing::FakeClock clock;
};

TEST_F(AuxiliaryStores, NoStoresGiveThreeAbsentEntriesAndAnEmptyFolder) {
  auto set = snapshot();
  ASSERT_TRUE(set) << int(set.error().kind);
  ASSERT_EQ(set->entries.size(), 3U);
  for (const auto& entry : set->entries) EXPECT_TRUE(std::holds_alternative<AbsentObserved>(entry.coverage));
  // An absent store still records the path that was looked at, even though the folder above it is
  // missing too.
  EXPECT_EQ(std::get<AbsentObserved>(set->entries[1].coverage).source, nonce);
  EXPECT_EQ(set->bytes, 0U);
  EXPECT_TRUE(recheck_auxiliary_file_set(*set));
  // The nonce store's folder and file appearing later is a change.
  ASSERT_EQ(::mkdir(dir.sub("authority").c_str(), 0700), 0);
  // An empty file is enough, since the set recorded that nothing was there.
  testing::write_text_file(nonce, "");
  EXPECT_EQ(recheck_auxiliary_file_set(*set).error().kind, K::Changed);
  EXPECT_FALSE(set->usable);
}

TEST_F(AuxiliaryStores, APresentStoreIsCopiedVerifiedAndDeleteJournaled) {
  // Spacing and letter case differ from kBudgetSchema on purpose: the comparison must accept both.
  // WAL mode is stored in the database file, so it outlasts the closing of the connection and is
  // seen as the source's journal mode.
  make_store(profile + "/provider-budget.sqlite3",
             {"create  table clocks (k text primary key, last INTEGER NOT NULL, nonce INTEGER NOT NULL, blocked INTEGER NOT NULL)",
              kBudgetSchema[1], kBudgetSchema[2], "PRAGMA journal_mode=WAL", "INSERT INTO attempts VALUES('a',1)"});
  auto set = snapshot();
  ASSERT_TRUE(set) << int(set.error().kind);
  const auto& copy = std::get<StoreSnapshotCoverage>(set->entries[0].coverage);
  EXPECT_EQ(copy.name, "provider-budget.sqlite3");
  EXPECT_EQ(copy.source_journal, "wal");
  EXPECT_EQ(copy.artifact_journal, "delete");
  EXPECT_EQ(copy.artifact.resolved_path, backup + "/databases/provider-budget.sqlite3");
  // The other two stores are absent, so the total is this one copy.
  EXPECT_EQ(set->bytes, copy.bytes);
  EXPECT_TRUE(recheck_auxiliary_file_set(*set));
}

TEST_F(AuxiliaryStores, SchemaThatIsNotExactlyTheStoresIsAMismatch) {
  struct Case {
    const char* what;
    std::vector<std::string> statements;
  };
  // Takes the base by value, so kBudgetSchema itself is left as it was for the next case.
  auto with = [](std::vector<std::string> base, std::string extra) {
    base.push_back(std::move(extra));
    return base;
  };
  const Case cases[] = {
      {"extra index", with(kBudgetSchema, "CREATE INDEX extra ON attempts(at)")},
      {"user_version", with(kBudgetSchema, "PRAGMA user_version=1")},
      {"extra column", {"CREATE TABLE clocks(k TEXT PRIMARY KEY,last INTEGER NOT NULL,nonce INTEGER NOT NULL,blocked INTEGER NOT NULL,x)",
                        kBudgetSchema[1], kBudgetSchema[2]}},
      {"missing index", {kBudgetSchema[0], kBudgetSchema[1]}},
  };
  for (const auto& c : cases) {
    const std::string path = profile + "/provider-budget.sqlite3";
    ::unlink(path.c_str());
    make_store(path, c.statements);
    auto sets = bind_auxiliary_stores(profile, nonce, clock);
    // Binding succeeds even with a wrong schema; the mismatch appears when the snapshot is taken.
    ASSERT_TRUE(sets);
    // A folder for each case, as an existing one would give Io and hide the mismatch.
    const std::string folder = backup + "/databases-" + c.what;
    auto set = snapshot_auxiliary_stores(std::move(*sets), folder, budget(), control());
    ASSERT_FALSE(set) << c.what;
    EXPECT_EQ(set.error(), (AuxiliaryFailure{K::SchemaMismatch, AuxiliaryStoreRole::ProviderBudget, 0, 0})) << c.what;
  }
}

TEST_F(AuxiliaryStores, StoreLargerThanItsBudgetIsTooLarge) {
  make_store(profile + "/provider-budget.sqlite3", kBudgetSchema);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((profile + "/provider-budget.sqlite3").c_str(), &db), SQLITE_OK);
  const long long pages = backup_test::page_count(db);
  sqlite3_close(db);
  // Pages have SQLite's default 4096 bytes. The schema page, two tables and two indexes, one of
  // them made by the text primary key, give 5 pages or 20480 bytes, so a limit of 20479 is one
  // byte short.
  const std::uint64_t size = static_cast<std::uint64_t>(pages) * 4096;
  auto refused = snapshot(size - 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (AuxiliaryFailure{K::TooLarge, AuxiliaryStoreRole::ProviderBudget, size, size - 1}));
}

TEST_F(AuxiliaryStores, OneFileReachedAsTwoStoresIsChanged) {
  make_store(profile + "/provider-budget.sqlite3", kBudgetSchema);
  // A hard link gives one file two names, so comparing paths would not notice. The error names
  // SharedNonce, the second store to reach the file.
  ASSERT_EQ(::link((profile + "/provider-budget.sqlite3").c_str(), (profile + "/same.sqlite3").c_str()), 0);
  auto sets = bind_auxiliary_stores(profile, profile + "/same.sqlite3", clock);
  ASSERT_FALSE(sets);
  EXPECT_EQ(sets.error(), (AuxiliaryFailure{K::Changed, AuxiliaryStoreRole::SharedNonce, 0, 0}));
}

TEST_F(AuxiliaryStores, ExistingDatabasesFolderIsIo) {
  ASSERT_EQ(::mkdir((backup + "/databases").c_str(), 0700), 0);
  EXPECT_EQ(snapshot().error().kind, K::Io);
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

TEST_F(AuxiliaryStores, ImportModeCopiesTheHeldFilesAndFoldsTheirLogIn) {
  const std::string path = profile + "/provider-budget.sqlite3";
  make_store(path, kBudgetSchema);
  // A child leaves a log with a committed row behind, as a crash would.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    // Without automatic checkpoints the row stays in the log. The child then ends without closing
    // the database, because a close would fold the log in and remove it.
    sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "INSERT INTO attempts VALUES('in-the-log',7)", nullptr, nullptr, nullptr);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  struct stat st {};
  // Makes sure the log exists and holds something; otherwise the test could pass without
  // exercising it.
  ASSERT_EQ(::stat((path + "-wal").c_str(), &st), 0);
  ASSERT_GT(st.st_size, 0);

  auto sets = bind_auxiliary_stores(profile, nonce, clock, true);
  ASSERT_TRUE(sets);
  // Entry 0 is the budget store, and its side is the log captured next to the main file.
  ASSERT_TRUE((*sets)[0].side);
  auto set = snapshot_auxiliary_stores(std::move(*sets), backup + "/databases", budget(), control());
  ASSERT_TRUE(set) << int(set.error().kind);
  const auto& copy = std::get<StoreSnapshotCoverage>(set->entries[0].coverage);
  EXPECT_EQ(copy.source_journal, "wal");
  EXPECT_EQ(copy.artifact_journal, "delete");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((backup + "/databases/provider-budget.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  // The row was committed to the log alone, so finding it in the copy, which is in delete mode,
  // proves the log was folded in.
  sqlite3_prepare_v2(db, "SELECT at FROM attempts WHERE k='in-the-log'", -1, &statement, nullptr);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), 7);
  sqlite3_finalize(statement);
  sqlite3_close(db);

  // A log that appears, or changes, under the held set is found.
  EXPECT_TRUE(recheck_auxiliary_file_set(*set));
  // Removing the log alone is enough to count as a change, though the main file is untouched.
  ASSERT_EQ(::unlink((path + "-wal").c_str()), 0);
  EXPECT_EQ(recheck_auxiliary_file_set(*set).error().kind, K::Changed);
}

}  // namespace
}  // namespace bw
