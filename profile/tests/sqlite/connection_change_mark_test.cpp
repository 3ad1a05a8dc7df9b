// The change mark of a connection, read through the statements it holds:
// equal while nothing changed, moved by this connection's rows, rollbacks
// and schema changes and by another connection's commit, and the held
// statements finalized so that the connection closes cleanly, moved or not.
// The connection's own counts move with its own work and never with
// another connection's.

#include "profile/sqlite/connection_change_mark.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <utility>

#include "testing/temp_dir.h"

namespace bw {
namespace {

TEST(ConnectionChangeMark, MovesWithEveryChangeAndLetsTheConnectionClose) {
  testing::TempDir dir;
  const std::string path = dir.sub("marked.sqlite3");
  auto opened = SqliteConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(opened.ok());
  SqliteConnection db = std::move(*opened);
  ASSERT_TRUE(db.execute("CREATE TABLE t(v INTEGER)").ok());
  auto other = SqliteConnection::open(path, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(other.ok());

  const auto mark = [&db] {
    auto read = read_connection_change_mark(db);
    EXPECT_TRUE(read.ok());
    return read.ok() ? *read : ConnectionChangeMark{};
  };
  ConnectionChangeMark last = mark();
  EXPECT_EQ(mark(), last);
  // The connection's own counts move with its own work alone.
  struct Step {
    const char* name;
    SqliteConnection* on;
    const char* sql;
  };
  const Step steps[] = {
      {"a row on this connection", &db, "INSERT INTO t VALUES(1)"},
      {"a commit by another connection", &*other, "INSERT INTO t VALUES(2)"},
      {"a schema change on this connection", &db, "CREATE TABLE u(v INTEGER)"},
      {"a schema change by another connection", &*other, "CREATE TABLE w(v INTEGER)"},
      {"a write rolled back on this connection", &db, "SAVEPOINT s; INSERT INTO t VALUES(3); ROLLBACK TO s"},
  };
  for (const Step& step : steps) {
    const OwnChangeCounts own = read_own_change_counts(db);
    ASSERT_EQ(sqlite3_exec(step.on->handle(), step.sql, nullptr, nullptr, nullptr), SQLITE_OK) << step.name;
    const ConnectionChangeMark now = mark();
    EXPECT_NE(now, last) << step.name;
    EXPECT_EQ(mark(), now) << step.name;
    EXPECT_EQ(read_own_change_counts(db) != own, step.on == &db) << step.name;
    last = now;
  }
  EXPECT_TRUE(read_own_change_counts(db).in_transaction);
  ASSERT_TRUE(db.execute("RELEASE s").ok());
  EXPECT_FALSE(read_own_change_counts(db).in_transaction);
  last = mark();
  EXPECT_EQ(last.schema_version, 3);  // one for each table made

  SqliteConnection moved = std::move(db);
  EXPECT_FALSE(read_connection_change_mark(db).ok());
  auto again = read_connection_change_mark(moved);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->data_version, last.data_version);
  // SQLite refuses to close a connection with a statement left unfinalized.
  EXPECT_TRUE(moved.close_checked().ok());
  EXPECT_TRUE(other->close_checked().ok());
}

}  // namespace
}  // namespace bw
