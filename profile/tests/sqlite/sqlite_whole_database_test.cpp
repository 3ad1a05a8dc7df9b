// Whole databases moved through the wrapper: copied by the online backup,
// serialized to bytes and deserialized read-only into another connection.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "profile/sqlite/sqlite_backup.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/sqlite/sqlite_image.h"

namespace bw {
namespace {

// Small databases built in memory are moved between connections and then judged by counting rows
// with ordinary statements. A backup is driven by its caller: start it, step until it reports
// done, then finish it. An image goes in one piece: serialize_database fills a buffer, and
// deserialize_read_only takes that buffer over as the new database. The refusal tests check that a
// connection which was turned down still has its own rows and can go on working.
SqliteConnection memory_database() {
  auto opened = SqliteConnection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
  EXPECT_TRUE(opened.ok());
  return std::move(*opened);
}

// A database of several pages: one row of 3000 bytes a page at the default
// page size.
SqliteConnection filled_connection(int rows) {
  SqliteConnection db = memory_database();
  EXPECT_TRUE(db.execute("CREATE TABLE t(n INTEGER PRIMARY KEY, body BLOB)").ok());
  for (int n = 1; n <= rows; ++n) {
    // The statement is taken anew on each turn and given up at its end, so no insert is still
    // under way when the connection is returned.
    auto use = db.statement("INSERT INTO t VALUES(?1, zeroblob(3000))");
    EXPECT_TRUE(use.ok() && use->bind(1, std::int64_t{n}).ok() && use->run().ok());
  }
  return db;
}

// Any failure gives -1, which no real count can be, so a comparison with the expected number fails
// instead of reading an absent result.
std::int64_t row_count(SqliteConnection& db) {
  auto use = db.statement("SELECT count(*) FROM t");
  if (!use || !use->step_row()) return -1;
  auto count = use->int64_column(0);
  return count ? *count : -1;
}

// SQLite's own figure, against which the backup's page count and the image's size are checked; -1
// again marks a failure.
std::int64_t page_count(SqliteConnection& db) {
  auto use = db.statement("PRAGMA page_count");
  if (!use || !use->step_row()) return -1;
  auto count = use->int64_column(0);
  return count ? *count : -1;
}

TEST(SqliteBackupSteps, CopiesEveryPageAFewAtATime) {
  SqliteConnection source = filled_connection(20);
  SqliteConnection copy = memory_database();
  auto backup = SqliteBackup::start(copy, source);
  ASSERT_TRUE(backup.ok());
  int steps = 0;
  for (;;) {
    // Twenty rows at a page each make at least 20 pages, so steps of four need at least five
    // turns, well above the two checked below.
    auto done = backup->step(4);
    ASSERT_TRUE(done.ok());
    ++steps;
    if (*done) break;
    // Ends the test if the backup never reports that it is done.
    ASSERT_LT(steps, 1000);
  }
  EXPECT_GT(steps, 2);
  // Read between the last step and finish: SQLite updates this count while stepping, and finish
  // ends the backup.
  EXPECT_EQ(backup->page_count(), static_cast<std::uint64_t>(page_count(source)));
  // The destination must not be used through its own connection until the backup is finished, so
  // the rows are counted after this.
  ASSERT_TRUE(backup->finish().ok());
  EXPECT_EQ(row_count(copy), 20);
}

TEST(SqliteBackupSteps, ADestinationInTransactionIsRefusedAndBothStayUsable) {
  SqliteConnection source = filled_connection(2);
  // One row against the source's two, so that the count at the end tells which database the
  // connection holds.
  SqliteConnection copy = filled_connection(1);
  ASSERT_TRUE(copy.execute("BEGIN").ok());
  // BEGIN alone is deferred and takes no lock; the DELETE makes the transaction a real one. The
  // ROLLBACK below then brings the row back.
  ASSERT_TRUE(copy.execute("DELETE FROM t").ok());
  auto backup = SqliteBackup::start(copy, source);
  ASSERT_FALSE(backup.ok());
  EXPECT_EQ(backup.error().kind, ProfileErrorKind::Database);
  ASSERT_TRUE(copy.execute("ROLLBACK").ok());
  EXPECT_EQ(row_count(copy), 1);
  EXPECT_EQ(row_count(source), 2);
}

TEST(SqliteImage, RoundTripsAsAReadOnlyDatabase) {
  SqliteConnection source = filled_connection(5);
  auto image = serialize_database(source);
  ASSERT_TRUE(image.ok());
  // An image is made of whole pages, 4096 bytes each at the default size.
  EXPECT_EQ(image->size(), static_cast<std::size_t>(page_count(source)) * 4096);
  // The bytes are the file's: its header opens them.
  ASSERT_GE(image->size(), 16U);
  // Sixteen bytes are the 15 visible characters and the literal's closing NUL, which is part of
  // the header.
  EXPECT_EQ(std::memcmp(image->data(), "SQLite format 3", 16), 0);

  SqliteConnection reader = memory_database();
  ASSERT_TRUE(deserialize_read_only(reader, std::move(*image)).ok());
  EXPECT_EQ(row_count(reader), 5);
  auto write = reader.execute("DELETE FROM t");
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().kind, ProfileErrorKind::Database);
  EXPECT_EQ(row_count(reader), 5);
  EXPECT_TRUE(reader.close_checked().ok());
}

TEST(SqliteImage, AConnectionInUseKeepsItsOwnDatabase) {
  SqliteConnection source = filled_connection(3);
  SqliteConnection reader = filled_connection(2);
  {
    // A read under way: replacing the database would leave it on freed pages.
    auto reading = reader.statement("SELECT n FROM t ORDER BY n");
    ASSERT_TRUE(reading.ok());
    // One step leaves the scan on row 1 of 2, with its cursor open.
    auto row = reading->step();
    ASSERT_TRUE(row.ok() && *row);
    auto image = serialize_database(source);
    ASSERT_TRUE(image.ok());
    auto refused = deserialize_read_only(reader, std::move(*image));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ProfileErrorKind::Database);
    // The scan goes on to row 2 after the refusal, so its pages are still there.
    auto next = reading->step();
    ASSERT_TRUE(next.ok() && *next);
    EXPECT_EQ(*reading->int64_column(0), 2);
  }
  {
    // The reading statement ended with its block, so this refusal comes from the open transaction
    // alone.
    ASSERT_TRUE(reader.execute("BEGIN").ok());
    ASSERT_TRUE(reader.execute("INSERT INTO t VALUES(3, x'00')").ok());
    auto image = serialize_database(source);
    ASSERT_TRUE(image.ok());
    EXPECT_FALSE(deserialize_read_only(reader, std::move(*image)).ok());
    ASSERT_TRUE(reader.execute("ROLLBACK").ok());
  }
  EXPECT_EQ(row_count(reader), 2);
  // The rollback freed key 3, and the insert shows that the database is still the writable one.
  EXPECT_TRUE(reader.execute("INSERT INTO t VALUES(3, x'00')").ok());
  // Once idle, the same connection takes an image.
  auto image = serialize_database(source);
  ASSERT_TRUE(image.ok());
  ASSERT_TRUE(deserialize_read_only(reader, std::move(*image)).ok());
  EXPECT_EQ(row_count(reader), 3);
}

TEST(SqliteImage, ClosedConnectionsAreRefused) {
  SqliteConnection closed;
  EXPECT_FALSE(serialize_database(closed).ok());
  // Allocated directly, since a closed connection has no database to serialize.
  auto buffer = SqliteBuffer::allocate(4096);
  ASSERT_TRUE(buffer.has_value());
  auto refused = deserialize_read_only(closed, std::move(*buffer));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ProfileErrorKind::Database);
  // A size of zero yields no buffer at all, an empty optional.
  EXPECT_FALSE(SqliteBuffer::allocate(0).has_value());
}

}  // namespace
}  // namespace bw
