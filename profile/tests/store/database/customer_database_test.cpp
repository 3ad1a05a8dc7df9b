#include "profile/store/database/customer_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "platform/tests/platform_error_support.h"
#include "profile/sqlite/sqlite_error.h"
#include "profile/store/files/bound_file_reads.h"
#include "profile/store/schema/profile_statements.h"
#include "profile/tests/store/database/customer_store_fixture.h"

namespace bw {
namespace {

using store_test::CustomerProbe;
using store_test::CustomerStore;

std::string kind_text(const StorageError& error) {
  if (error.kind == StorageErrorKind::Profile) return std::string(profile_error_name(error.profile.kind));
  if (error.kind == StorageErrorKind::Platform) return "Platform " + std::string(platform_error_name(error.platform));
  return "store kind " + std::to_string(static_cast<int>(error.kind));
}

StorageError profile_kind(ProfileErrorKind kind) { return StorageError{StorageErrorKind::Profile, {kind, 0}}; }

TEST(SqliteFailures, BusyAndLockedAreInUse) {
  EXPECT_EQ(classify_sqlite_error(SQLITE_BUSY).kind, ProfileErrorKind::InUse);
  EXPECT_EQ(classify_sqlite_error(SQLITE_LOCKED).kind, ProfileErrorKind::InUse);
  EXPECT_EQ(classify_sqlite_error(SQLITE_BUSY_SNAPSHOT).kind, ProfileErrorKind::InUse);
  EXPECT_EQ(classify_sqlite_error(SQLITE_LOCKED_SHAREDCACHE).kind, ProfileErrorKind::InUse);
  EXPECT_EQ(classify_sqlite_error(SQLITE_CONSTRAINT).kind, ProfileErrorKind::Database);
  // A volume without room is said as such, never as a fault of the store.
  EXPECT_EQ(classify_sqlite_error(SQLITE_FULL).kind, ProfileErrorKind::DiskFull);
  EXPECT_EQ(classify_sqlite_error(SQLITE_IOERR_WRITE).kind, ProfileErrorKind::Database);
}

TEST_F(CustomerStore, OpensHoldingTheExclusiveLock) {
  auto store = open();
  ASSERT_TRUE(store.ok()) << kind_text(store.error());
  EXPECT_TRUE(store->trusted());
  EXPECT_TRUE(confirm_exclusive_lock(*store).ok());
  CustomerProbe writer("write", db_path());
  EXPECT_EQ(writer.answer(), "busy");
  // Settings of the connection only: nothing stored changed.
  auto mode = read_journal_mode(store->connection());
  ASSERT_TRUE(mode.ok() && mode->has_value());
  EXPECT_EQ(**mode, "delete");
  // Sorts stay in memory (2 = MEMORY): the replay's ORDER BY makes no temporary file.
  auto temp = store->connection().statement("PRAGMA temp_store");
  ASSERT_TRUE(temp.ok());
  auto row = temp->step();
  ASSERT_TRUE(row.ok() && *row);
  auto value = temp->int64_column(0);
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 2);
}

// A commit's durability rests on the exclusive locking mode: the journal is
// kept with a zeroed, synced header rather than unlinked without a folder
// sync. Dropping the mode deletes the journal and lets a second connection in.
TEST_F(CustomerStore, CommitsEndByZeroingTheKeptJournalWhileNoOtherConnectionReads) {
  auto store = open();
  ASSERT_TRUE(store.ok()) << kind_text(store.error());
  const std::string journal = db_path() + "-journal";
  store_test::exec_sql(store->connection(), "UPDATE bw_native_profile SET generation=generation+1");
  ASSERT_TRUE(std::filesystem::exists(journal)) << "the commit unlinked its journal";
  std::FILE* file = std::fopen(journal.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  unsigned char header[28] = {1};
  EXPECT_EQ(std::fread(header, 1, sizeof header, file), sizeof header);
  std::fclose(file);
  for (unsigned char byte : header) EXPECT_EQ(byte, 0);

  auto mode = store->connection().statement("PRAGMA main.locking_mode");
  ASSERT_TRUE(mode.ok());
  ASSERT_TRUE(mode->step().ok());
  auto text = mode->text_column(0);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "exclusive");

  auto other = SqliteConnection::open(db_path(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(other.ok());
  // Refused while reading the schema to prepare, or at the first step.
  auto read = other->statement("SELECT generation FROM bw_native_profile");
  if (!read.ok()) {
    EXPECT_EQ(read.error().kind, ProfileErrorKind::InUse);
  } else {
    auto row = read->step();
    ASSERT_FALSE(row.ok()) << "another connection read the open store";
    EXPECT_EQ(row.error().kind, ProfileErrorKind::InUse);
  }
}

TEST_F(CustomerStore, VerifiedOpenChecksTheSchema) {
  {
    // Schema version 2 needs the automation tables, which this store lacks.
    auto raw = SqliteConnection::open(db_path(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw.ok());
    store_test::exec_sql(*raw, "UPDATE bw_native_profile SET schema_version=1");
  }
  {
    auto store = open_verified_customer_database(dir_.path());
    ASSERT_TRUE(store.ok()) << kind_text(store.error());
    store_test::exec_sql(store->connection(), "CREATE TABLE extra(a)");
  }
  auto refused = open_verified_customer_database(dir_.path());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), profile_kind(ProfileErrorKind::Unsupported));
  CustomerProbe writer("write", db_path());  // the refused store let go of the file
  EXPECT_EQ(writer.answer(), "written");
}

TEST_F(CustomerStore, ClosingReleasesTheLock) {
  { auto store = open(); ASSERT_TRUE(store.ok()); }
  CustomerProbe writer("write", db_path());
  EXPECT_EQ(writer.answer(), "written");
}

// Every recheck and every bound-file helper looks at the file without
// opening and closing it, so the lock survives them all.
TEST_F(CustomerStore, LockSurvivesRechecksAndBoundFileHelpers) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(recheck_customer_database(*store).ok()) << i;
  EXPECT_TRUE(recheck_bound_file(store->file()).ok());
  EXPECT_TRUE(recheck_bound_directory(store->directory()).ok());
  (void)file_binding_of(store->file());
  // The database is bound through an O_PATH descriptor, which these reads
  // cannot read from; what matters is that they leave the lock alone.
  (void)read_bound_file(store->file(), kMaxBoundFileRead);
  (void)read_file_up_to_limit(store->file(), 65536);
  EXPECT_TRUE(recheck_customer_database(*store).ok());
  CustomerProbe writer("write", db_path());
  EXPECT_EQ(writer.answer(), "busy");
}

TEST_F(CustomerStore, AnotherProcessHoldingTheFileIsInUse) {
  CustomerProbe holder("hold", db_path());
  ASSERT_EQ(holder.answer(), "held");
  auto store = open();
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error(), profile_kind(ProfileErrorKind::InUse)) << kind_text(store.error());
  holder.release();
  EXPECT_TRUE(open().ok());
}

TEST_F(CustomerStore, ASecondOpenInThisProcessIsInUse) {
  auto first = open();
  ASSERT_TRUE(first.ok());
  auto second = open();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), profile_kind(ProfileErrorKind::InUse)) << kind_text(second.error());
  // The failed open released its own binding of the file; the first store's
  // lock must not go with it.
  EXPECT_TRUE(confirm_exclusive_lock(*first).ok());
  CustomerProbe writer("write", db_path());
  EXPECT_EQ(writer.answer(), "busy");
}

TEST_F(CustomerStore, WalStoreIsRefusedAndStaysWal) {
  {
    auto raw = SqliteConnection::open(db_path(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw.ok());
    auto wal = raw->statement("PRAGMA journal_mode=WAL");
    ASSERT_TRUE(wal.ok() && wal->step().ok());
  }
  auto store = open();
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error(), profile_kind(ProfileErrorKind::Unsupported)) << kind_text(store.error());
  // Bytes 18 and 19 of the header are 2 in a write-ahead-log database.
  const std::string header = bw::testing::read_text_file(db_path()).substr(0, 20);
  ASSERT_EQ(header.size(), 20U);
  EXPECT_EQ(header[18], 2);
  EXPECT_EQ(header[19], 2);
}

TEST_F(CustomerStore, ConnectionRefusesPathsThatAreNoDatabaseFile) {
  const std::string folder = dir_ / "folder";
  const std::string link = dir_ / "link.sqlite3";
  const std::string text = dir_ / "text.sqlite3";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(db_path().c_str(), link.c_str()), 0);
  bw::testing::write_text_file(text, std::string(4096, 'x'));
  struct Case {
    std::string path;
    ProfileErrorKind kind;
  };
  const Case cases[] = {
      {dir_ / "absent.sqlite3", ProfileErrorKind::Missing},
      {folder, ProfileErrorKind::Unsupported},
      {link, ProfileErrorKind::Unsupported},
      {text, ProfileErrorKind::Database},
  };
  for (const auto& c : cases) {
    auto connection = open_customer_connection(c.path);
    ASSERT_FALSE(connection.ok()) << c.path;
    EXPECT_EQ(connection.error().kind, c.kind) << c.path;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "absent.sqlite3"));  // never created
}

TEST_F(CustomerStore, MissingDatabaseInTheFolderIsAPlatformFailure) {
  ASSERT_EQ(std::remove(db_path().c_str()), 0);
  auto store = open();
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().kind, StorageErrorKind::Platform);
  EXPECT_EQ(store.error().platform, PlatformError::NotFound);
}

TEST_F(CustomerStore, FileReplacedByRenameIsChanged) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  const std::string other = dir_ / "other.sqlite3";
  store_test::make_customer_database(other);
  // The held file is moved away and another takes its name.
  ASSERT_EQ(std::rename(db_path().c_str(), (dir_ / "moved.sqlite3").c_str()), 0);
  ASSERT_EQ(std::rename(other.c_str(), db_path().c_str()), 0);
  auto checked = recheck_customer_database(*store);
  ASSERT_FALSE(checked.ok());
  // The bound file's own path changed, which its recheck reports first.
  EXPECT_EQ(checked.error().kind, StorageErrorKind::Platform) << kind_text(checked.error());
  EXPECT_EQ(checked.error().platform, PlatformError::Changed);
}

TEST_F(CustomerStore, NameTakenByAnotherFileIsChanged) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  // A hard link keeps the bound file's own path valid, so only the name
  // check can see that customer.sqlite3 now leads elsewhere.
  const std::string kept = dir_ / "kept.sqlite3";
  const std::string other = dir_ / "other.sqlite3";
  store_test::make_customer_database(other);
  ASSERT_EQ(::link(db_path().c_str(), kept.c_str()), 0);
  ASSERT_EQ(std::rename(other.c_str(), db_path().c_str()), 0);
  auto checked = recheck_customer_database(*store);
  ASSERT_FALSE(checked.ok());
  EXPECT_TRUE(checked.error().kind == StorageErrorKind::Changed ||
              (checked.error().kind == StorageErrorKind::Platform && checked.error().platform == PlatformError::Changed))
      << kind_text(checked.error());
}

TEST_F(CustomerStore, ConfirmationInsideATransactionRevokes) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE(store->connection().execute("BEGIN").ok());
  auto confirmed = confirm_exclusive_lock(*store);
  ASSERT_FALSE(confirmed.ok());
  EXPECT_EQ(confirmed.error().kind, ProfileErrorKind::Revoked);
  EXPECT_FALSE(store->trusted());
  ASSERT_TRUE(store->connection().execute("ROLLBACK").ok());
  // Trust never returns.
  EXPECT_EQ(confirm_exclusive_lock(*store).error().kind, ProfileErrorKind::Revoked);
  auto checked = recheck_customer_database(*store);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), profile_kind(ProfileErrorKind::Revoked));
}

TEST_F(CustomerStore, NormalLockingModeRevokes) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  auto normal = store->connection().statement("PRAGMA main.locking_mode=NORMAL");
  ASSERT_TRUE(normal.ok() && normal->step().ok());
  EXPECT_EQ(confirm_exclusive_lock(*store).error().kind, ProfileErrorKind::Revoked);
  EXPECT_FALSE(store->trusted());
}

}  // namespace
}  // namespace bw
