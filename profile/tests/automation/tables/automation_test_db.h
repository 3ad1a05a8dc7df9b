/*
 * Each test gets its own database file in a temporary directory, with the tables created in one
 * committed transaction before the test body runs. Tests work through the shared connection db_,
 * or tamper with a separate copy of the file.
 */
#pragma once
// A scratch customer database with the automation store created in it, and
// small helpers to read and tamper with rows through plain SQLite.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>

#include "profile/store/schema/native_schema.h"
#include "profile/store/anchors/open_anchors.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/tests/store/schema/store_test_db.h"
#include "profile/tests/automation/result_kind_support.h"
#include "testing/temp_dir.h"

namespace bw::automation_test {

using store_test::exec_sql;

// A failed open is recorded without stopping the test and gives a closed connection, which SetUp
// then catches with is_open.
inline SqliteConnection open_db(const std::filesystem::path& path) {
  auto opened = SqliteConnection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(opened.ok());
  return opened ? std::move(*opened) : SqliteConnection{};
}

// Reads the first column of the first row. An error or an empty result returns -1 and also fails
// the test.
inline std::int64_t query_int(SqliteConnection& db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  std::int64_t value = -1;
  if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    value = sqlite3_column_int64(statement, 0);
  } else {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db.handle());
  }
  // Reached on both paths; finalizing the null statement left by a failed prepare does nothing.
  sqlite3_finalize(statement);
  return value;
}

inline std::string query_text(SqliteConnection& db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  std::string value;
  if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    // Reading as a blob with its length keeps embedded zero bytes. SQLite returns a null pointer
    // for NULL and for an empty blob, hence the fallback.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
    value.assign(bytes != nullptr ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
  } else {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db.handle());
  }
  sqlite3_finalize(statement);
  return value;
}

// A fresh automation store in scratch.sqlite3, created at `generation`.
class AutomationDb : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_db(path());
    ASSERT_TRUE(db_.is_open());
    ASSERT_TRUE(db_.execute("BEGIN IMMEDIATE").ok());
    auto created = create_native_tables(db_, creation_generation());
    ASSERT_TRUE(created.ok()) << profile_error_name(created.error().kind);
    ASSERT_TRUE(db_.execute("COMMIT").ok());
  }
  // Derived fixtures override this to choose the generation passed to table creation.
  virtual std::optional<std::uint64_t> creation_generation() const { return std::nullopt; }

  std::filesystem::path path() const { return std::filesystem::path(dir_.path()) / "scratch.sqlite3"; }

  // A copy of the committed store, for tampering with plain SQL.
  SqliteConnection copy(const std::string& name) {
    const auto target = std::filesystem::path(dir_.path()) / name;
    std::filesystem::copy_file(path(), target);
    return open_db(target);
  }

  // Declared before db_, so the connection is destroyed first, while the directory object still
  // exists.
  bw::testing::TempDir dir_{"bw-automation"};
  SqliteConnection db_;
};

}  // namespace bw::automation_test
