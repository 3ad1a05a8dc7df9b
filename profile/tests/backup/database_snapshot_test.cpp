/*
 * Copies real SQLite databases from a profile folder to a backup folder and compares the returned
 * record with the file on disk, then covers the ways a copy is refused or stopped. A test writes
 * the source database first, opens it, and passes it on with a control that holds the deadline and
 * an optional cancel flag. Side files and the bounded hash are checked on small text files. A
 * second fixture installs the connection guard on in-memory databases, where a stop can come
 * before the guard or during a statement.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "profile/backup/backup_file_stream.h"
#include "profile/backup/backup_stop.h"
#include "profile/backup/database_snapshot.h"
#include "profile/tests/backup/backup_test_support.h"
#include "profile/tests/backup/backup_paths_support.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using testing::TempDir;

class DatabaseSnapshotTest : public ::testing::Test {
 protected:
  CustomerDatabase open_source() {
    auto opened = open_customer_database(profile);
    EXPECT_TRUE(opened) << int(opened.error().kind);
    return std::move(*opened);
  }

  // With no flag, only the deadline could stop a copy, and the fake clock stands still unless a
  // test moves it.
  CopyControl control() const { return CopyControl{nullptr, clock.monotonic() + std::chrono::seconds(30), &clock}; }

  // Must stay above the two paths: members are initialised in declaration order, and both paths
  // are built from it.
  TempDir dir{"bw-snapshot"};
  std::string profile = dir.sub("profile");
  std::string backup = dir.sub("backup");
  testing::FakeClock clock;

  // SQLite creates a database file but not its folder, so both folders have to exist before a test
  // writes into them.
  void SetUp() override {
    ASSERT_EQ(::mkdir(profile.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(backup.c_str(), 0700), 0);
  }
};

TEST_F(DatabaseSnapshotTest, CopiesVerifiesAndHashesIntoANewFile) {
  backup_test::make_sized_customer_database(profile + "/customer.sqlite3", 200);
  auto source = open_source();
  // The limit of 1U << 26 is 67108864 bytes, far above the source's 200 * 4096 = 819200, so it
  // plays no part here.
  auto snapshot = snapshot_customer_database(source, std::nullopt, backup + "/customer.sqlite3", 1U << 26, control());
  ASSERT_TRUE(snapshot) << int(snapshot.error().kind) << " " << int(snapshot.error().profile.kind);
  const auto& record = snapshot->record;
  // Hashed again from the finished file, so the record's size and digest are held against what is
  // on disk.
  auto digest = hash_backup_file_bounded(backup + "/customer.sqlite3", 1U << 26, control());
  ASSERT_TRUE(digest);
  EXPECT_EQ(record.bytes, digest->bytes);
  EXPECT_EQ(record.sha256, digest->sha256);
  EXPECT_EQ(record.name, "customer.sqlite3");
  // Without a journal argument the record names the mode the source is in, which the support
  // function set to DELETE before it closed the file.
  EXPECT_EQ(record.source_journal, "delete");
  EXPECT_EQ(record.artifact.resolved_path, backup + "/customer.sqlite3");
  EXPECT_EQ(record.source.file_index, source.file().file_index());
  EXPECT_EQ(record.start_unix_ms, 1'800'000'000'000ULL);
  EXPECT_TRUE(record.integrity_verified && record.schema_verified);

  // A journal mode that is passed in is recorded as given. The digest stays equal because the
  // unchanged source gives the same bytes in a second copy.
  auto again = snapshot_customer_database(source, std::string("wal"), backup + "/copy2.sqlite3", 1U << 26, control());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->record.source_journal, "wal");
  EXPECT_EQ(again->record.sha256, record.sha256);
}

TEST_F(DatabaseSnapshotTest, ExistingDestinationIsRefusedAndLeftAlone) {
  backup_test::make_sized_customer_database(profile + "/customer.sqlite3", 200);
  testing::write_text_file(backup + "/customer.sqlite3", "keep me");
  auto source = open_source();
  auto refused = snapshot_customer_database(source, std::nullopt, backup + "/customer.sqlite3", 1U << 26, control());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageErrorKind::Profile);
  EXPECT_EQ(testing::read_text_file(backup + "/customer.sqlite3"), "keep me");
}

TEST_F(DatabaseSnapshotTest, CancelBetweenStepsLeavesAPartialCopy) {
  const std::string path = profile + "/customer.sqlite3";
  backup_test::make_sized_customer_database(path, 1000);
  auto source = open_source();
  // Readings: the first stop test, then one before each 64-page step.
  testing::FakeClock cancelling;
  // Reading 8 comes before the seventh step, when 6 * 64 = 384 of the 1000 pages are copied. The
  // whole copy would take 16 steps, so the flag goes up well before the end.
  auto flag = backup_test::cancel_at_reading(cancelling, 8);
  auto stopped = snapshot_customer_database(source, std::nullopt, backup + "/customer.sqlite3", 1U << 26,
                                            backup_test::cancelling_control(cancelling, flag));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, StorageErrorKind::Cancelled);
  struct stat st {};
  // The file has to exist: a cancelled snapshot leaves its unfinished destination in place.
  ASSERT_EQ(::stat((backup + "/customer.sqlite3").c_str(), &st), 0);
  // The copy's transaction commits only after its last step, so the file
  // is still short of the source.
  EXPECT_LT(st.st_size, 1000 * 4096);
}

TEST_F(DatabaseSnapshotTest, LimitIsExactInPagesAndRefusesBeforeCreatingAFile) {
  const std::string path = profile + "/customer.sqlite3";
  // Exactly 65536 pages of 4096 bytes, the size of the source made below.
  constexpr std::uint64_t kLimit = 268435456;
  backup_test::make_sized_customer_database(path, 65536);
  {
    auto source = open_source();
    auto fits = snapshot_customer_database(source, std::nullopt, backup + "/fits.sqlite3", kLimit, control());
    ASSERT_TRUE(fits) << int(fits.error().kind);
    EXPECT_EQ(fits->record.bytes, kLimit);
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The page cap used to build the file belonged to that earlier connection, so this one can
    // grow it. DROP TABLE puts the page on the free list, which page_count still includes.
    backup_test::exec(db, "CREATE TABLE pad(x)");  // one page more, freed again below
    backup_test::exec(db, "DROP TABLE pad");
    EXPECT_EQ(backup_test::page_count(db), 65537);
    sqlite3_close(db);
  }
  auto source = open_source();
  auto refused = snapshot_customer_database(source, std::nullopt, backup + "/over.sqlite3", kLimit, control());
  ASSERT_FALSE(refused);
  // The needed size is 65537 * 4096 = 268439552, one page over the limit. Free pages count too,
  // since the copy works on whole pages and not on rows.
  EXPECT_EQ(refused.error(), backup_limit(backup_bound::kDatabase, 268439552, kLimit));
  EXPECT_FALSE(backup_test::entry_exists(backup + "/over.sqlite3"));
}

TEST_F(DatabaseSnapshotTest, SideFilesAreObservedThreePerDatabase) {
  testing::write_text_file(profile + "/alerts.sqlite3-wal", "w");
  // The second database lies in a folder that does not exist. That is no error: its side files are
  // reported as absent.
  auto components = observe_sqlite_components(
      {{profile + "/alerts.sqlite3", std::string("databases/alerts.sqlite3")},
       {dir.sub("missing/provider-budget.sqlite3"), std::nullopt}},
      control());
  ASSERT_TRUE(components);
  ASSERT_EQ(components->size(), 6U);
  const auto& c = *components;
  // Rows follow the order of the request, three for each database. A side file that is absent
  // keeps its row and has no metadata, so positions stay fixed.
  EXPECT_EQ(c[0].path, profile + "/alerts.sqlite3-wal");
  ASSERT_TRUE(c[0].metadata);
  EXPECT_EQ(c[0].metadata->bytes, 1U);
  EXPECT_FALSE(c[1].metadata);
  EXPECT_EQ(c[2].path, profile + "/alerts.sqlite3-journal");
  EXPECT_FALSE(c[2].metadata);
  EXPECT_EQ(c[0].database_artifact, "databases/alerts.sqlite3");
  for (std::size_t i = 3; i < 6; ++i) {
    EXPECT_FALSE(c[i].metadata);
    EXPECT_FALSE(c[i].database_artifact);
    EXPECT_FALSE(c[i].independent_restore_allowed);
  }
}

TEST_F(DatabaseSnapshotTest, HashRefusesAFileLongerThanItsLimit) {
  testing::write_text_file(backup + "/f", "12345");
  auto exact = hash_backup_file_bounded(backup + "/f", 5, control());
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->bytes, 5U);
  // One byte over the limit is reported as Changed, the kind for a file that is not what the
  // caller expected.
  EXPECT_EQ(hash_backup_file_bounded(backup + "/f", 4, control()).error().kind, StorageErrorKind::Changed);
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

class GuardBackupConnection : public ::testing::Test {
 protected:
  // Separate ":memory:" connections do not share a database, so a setting made in one case cannot
  // reach the next.
  SqliteConnection memory() {
    auto opened = SqliteConnection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
    EXPECT_TRUE(opened.ok());
    return std::move(opened).value();
  }
  std::int64_t trusted_schema(SqliteConnection& db) {
    auto use = db.statement("PRAGMA trusted_schema");
    EXPECT_TRUE(use.ok());
    EXPECT_TRUE(use->step_row().ok());
    auto value = use->int64_column(0);
    return value.ok() ? *value : -1;
  }
  testing::FakeClock clock;
};

TEST_F(GuardBackupConnection, TurnsTrustedSchemaOffAndStopsAStatementOnCancel) {
  SqliteConnection db = memory();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const CopyControl control{cancel, clock.monotonic() + std::chrono::seconds(30), &clock};
  // Declared after the connection and therefore destroyed before it, while the connection is still
  // open.
  std::optional<BackupConnectionGuard> guard;
  ASSERT_TRUE(guard_backup_connection(guard, db, control).ok());
  EXPECT_EQ(trusted_schema(db), 0);
  cancel->store(true);
  // Long enough that the progress handler runs many times before it ends.
  auto counted = db.execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000000) SELECT count(*) FROM n");
  EXPECT_FALSE(counted.ok());
}

TEST_F(GuardBackupConnection, AStopBeforeTheGuardIsReportedAsTheStop) {
  struct Case {
    const char* what;
    bool cancelled;
    std::chrono::nanoseconds deadline_after;
    StorageErrorKind kind;
  };
  // A stop that already holds is returned under its own kind, not as a database failure. The
  // second row needs no clock movement, because a deadline equal to the current time has expired.
  const Case cases[] = {
      {"cancel flag set", true, std::chrono::seconds(30), StorageErrorKind::Cancelled},
      {"deadline equal to now", false, std::chrono::nanoseconds(0), StorageErrorKind::DeadlineExpired},
  };
  for (const Case& c : cases) {
    SqliteConnection db = memory();
    auto cancel = std::make_shared<std::atomic<bool>>(c.cancelled);
    const CopyControl control{cancel, clock.monotonic() + c.deadline_after, &clock};
    std::optional<BackupConnectionGuard> guard;
    auto guarded = guard_backup_connection(guard, db, control);
    ASSERT_FALSE(guarded.ok()) << c.what;
    EXPECT_EQ(guarded.error().kind, c.kind) << c.what;
  }
}

}  // namespace
}  // namespace bw
