// The wrapper's lesser calls: SQL functions written in C++, statements
// prepared for one use, reserved names, connection settings.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <new>
#include <string>

#include "profile/sqlite/one_use_statement.h"
#include "profile/sqlite/schema_names.h"
#include "profile/sqlite/sql_function.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {
namespace {

using namespace std::string_literals;

// Databases here live in memory, and the wrapper is judged by what SQLite reports back: column
// kinds, refused statements and a checked close. Echo objects count themselves through an int the
// test owns, so a count of 0 shows that the function object was destroyed, with its connection or
// after a failed registration. That int is declared before the connection and so outlives it. The
// last tests cover statements outside the connection's own, the name check and the settings, each
// also with input that must be refused.
SqliteConnection memory_connection() {
  auto opened = SqliteConnection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
  EXPECT_TRUE(opened.ok());
  return std::move(*opened);
}

// Integers doubled, NULL kept, a BLOB given back as TEXT with its size
// in front, "oom" failing as out of memory, any other TEXT an error.
class Echo final : public SqlFunction {
 public:
  // Raised here and lowered in the destructor, the count equals the number of live Echo objects.
  // The int must outlive them.
  explicit Echo(int* alive) : alive_(alive) { ++*alive_; }
  ~Echo() override { --*alive_; }
  SqlFunctionResult call(const SqlArgument& argument) override {
    using Kind = SqlFunctionResult::Kind;
    switch (argument.kind) {
      // A default result stands for NULL.
      case StatementUse::ColumnKind::Null: return {};
      case StatementUse::ColumnKind::Integer: return {Kind::Integer, argument.integer * 2, {}};
      case StatementUse::ColumnKind::Blob:
        // The size in front keeps an empty BLOB and embedded NULs visible: x'610062' gives
        // "3:a\0b", zeroblob(0) gives "0:".
        return {Kind::Text, 0, std::to_string(argument.bytes.size()) + ":" + std::string(argument.bytes)};
      case StatementUse::ColumnKind::Text:
        // Thrown, not returned: the test expects the wrapper to turn the exception into a failed
        // step of kind Database, like the Error result below.
        if (argument.bytes == "oom") throw std::bad_alloc();
        return {Kind::Error, 0, "no text"};
      // The s suffix keeps both bytes; without it the text would end at the leading NUL.
      case StatementUse::ColumnKind::Real: return {Kind::Blob, 0, "\x00\x01"s};
    }
    // Each case above returns or throws, so only a kind outside the listed ones gets here.
    return {};
  }

 private:
  int* alive_;
};

TEST(SqlFunctions, ResultsOfEveryKindAndFailuresFailTheStatement) {
  int alive = 0;
  {
    SqliteConnection db = memory_connection();
    ASSERT_TRUE(add_sql_function(db, "echo", std::make_unique<Echo>(&alive)).ok());
    EXPECT_EQ(alive, 1);
    struct Case {
      const char* sql;
      StatementUse::ColumnKind kind;
      std::string text;  // TEXT or BLOB bytes, or the integer's digits
    };
    const Case cases[] = {
        {"SELECT echo(NULL)", StatementUse::ColumnKind::Null, ""},
        {"SELECT echo(21)", StatementUse::ColumnKind::Integer, "42"},
        {"SELECT echo(x'610062')", StatementUse::ColumnKind::Text, "3:a\0b"s},
        {"SELECT echo(zeroblob(0))", StatementUse::ColumnKind::Text, "0:"},
        {"SELECT echo(1.5)", StatementUse::ColumnKind::Blob, "\x00\x01"s},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.sql);
      auto use = db.statement(c.sql);
      ASSERT_TRUE(use.ok());
      ASSERT_TRUE(use->step_row().ok());
      ASSERT_EQ(use->column_kind(0), c.kind);
      if (c.kind == StatementUse::ColumnKind::Integer) {
        EXPECT_EQ(std::to_string(*use->int64_column(0)), c.text);
      } else if (c.kind != StatementUse::ColumnKind::Null) {
        // Read by size, for TEXT and BLOB alike, so that bytes after a NUL are compared too.
        auto bytes = use->raw_bytes_column(0);
        ASSERT_TRUE(bytes.ok());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()), c.text);
      }
    }
    for (const char* failing : {"SELECT echo('text')", "SELECT echo('oom')"}) {
      SCOPED_TRACE(failing);
      auto use = db.statement(failing);
      ASSERT_TRUE(use.ok());
      // Preparing succeeds because the function runs only when the statement is stepped; the
      // failure shows here.
      auto stepped = use->step();
      ASSERT_FALSE(stepped.ok());
      EXPECT_EQ(stepped.error().kind, ProfileErrorKind::Database);
    }
    // Only the connection's own statements call it, never the schema.
    ASSERT_TRUE(db.execute("CREATE VIEW v AS SELECT echo(1) AS e").ok());
    // SQLite accepts the view without resolving its function, so the refusal comes when a
    // statement reading the view is prepared.
    EXPECT_FALSE(db.statement("SELECT e FROM v").ok());
  }
  EXPECT_EQ(alive, 0);  // freed with the connection
}

TEST(SqlFunctions, AFunctionNotRegisteredIsFreedAtOnce) {
  int alive = 0;
  SqliteConnection closed;
  EXPECT_FALSE(add_sql_function(closed, "echo", std::make_unique<Echo>(&alive)).ok());
  EXPECT_EQ(alive, 0);
  SqliteConnection db = memory_connection();
  // SQLite refuses a name longer than 255 bytes.
  const std::string long_name(300, 'f');
  // This connection is open, so the name alone causes the failure; an object leaked on that path
  // would leave the count at 1.
  EXPECT_FALSE(add_sql_function(db, long_name.c_str(), std::make_unique<Echo>(&alive)).ok());
  EXPECT_EQ(alive, 0);
}

TEST(OneUseStatements, AreFinalizedWhenTheyGo) {
  SqliteConnection db = memory_connection();
  ASSERT_TRUE(db.execute("CREATE TABLE t(k BLOB, v)").ok());
  ASSERT_TRUE(db.execute("INSERT INTO t VALUES(x'01', 'one')").ok());
  {
    auto statement = OneUseStatement::prepare(db.handle(), "SELECT v FROM t WHERE k=?1");
    ASSERT_TRUE(statement.ok());
    const std::uint8_t key[] = {1};
    ASSERT_TRUE(statement->use().bind(1, key).ok());
    ASSERT_TRUE(statement->use().step_row().ok());
    EXPECT_EQ(*statement->use().text_column(0), "one");
  }
  // SQLite compiles one statement at a time and hands back the rest of the text; the wrapper
  // refuses such a rest instead of dropping it.
  EXPECT_FALSE(OneUseStatement::prepare(db.handle(), "SELECT 1; SELECT 2").ok());
  EXPECT_FALSE(OneUseStatement::prepare(db.handle(), "SELECT FROM").ok());
  EXPECT_FALSE(OneUseStatement::prepare(nullptr, "SELECT 1").ok());
  // Nothing left unfinalized keeps the connection from closing.
  EXPECT_TRUE(db.close_checked().ok());
}

TEST(SchemaNames, TheReservedPrefixInAnyCase) {
  // All seven characters of `sqlite_` must match, letters in any case, and nothing need follow:
  // "sqlite" is one short, "sqlite-x" differs in the seventh, "xsqlite_" has the prefix one place
  // late, and a NUL does not pass for the `t`.
  const struct {
    std::string name;
    bool reserved;
  } cases[] = {
      {"sqlite_master", true}, {"SQLITE_sequence", true}, {"SqLiTe_", true},     {"sqlite", false},
      {"sqlite-x", false},     {"xsqlite_", false},       {"sqli\0e_x"s, false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_reserved_sqlite_prefix(c.name), c.reserved) << c.name;
}

TEST(ConnectionSettings, WriteTransactionsHardeningAndClosedConnections) {
  SqliteConnection db = memory_connection();
  ASSERT_TRUE(db.execute("CREATE TABLE t(v)").ok());
  EXPECT_FALSE(db.in_write_transaction());
  // A plain BEGIN is deferred: the transaction is open but becomes a write transaction only with
  // the first write, the INSERT below.
  ASSERT_TRUE(db.execute("BEGIN").ok());
  EXPECT_TRUE(db.in_transaction());
  EXPECT_FALSE(db.in_write_transaction());
  ASSERT_TRUE(db.execute("INSERT INTO t VALUES(1)").ok());
  EXPECT_TRUE(db.in_write_transaction());
  ASSERT_TRUE(db.execute("COMMIT").ok());
  EXPECT_FALSE(db.in_write_transaction());

  EXPECT_TRUE(db.set_busy_timeout(100).ok());
  ASSERT_TRUE(db.harden().ok());
  // Defensive: the schema cannot be made writable from SQL.
  ASSERT_TRUE(db.execute("PRAGMA writable_schema=ON").ok());
  EXPECT_FALSE(db.execute("UPDATE sqlite_master SET sql='x'").ok());

  // Never opened: the setters report a failure, while the query has no error to give and answers
  // false.
  SqliteConnection closed;
  EXPECT_FALSE(closed.set_busy_timeout(100).ok());
  EXPECT_FALSE(closed.harden().ok());
  EXPECT_FALSE(closed.in_write_transaction());
}

}  // namespace
}  // namespace bw
