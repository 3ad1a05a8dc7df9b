#pragma once
// A scratch SQLite database for the profile store's tests, opened through
// the store's own connection type, with a plain exec for setting it up.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "profile/price_journal/entries/execution_columns.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/store/anchors/pricing_columns.h"
#include "profile/store/schema/customer_schema.h"
#include "testing/temp_dir.h"

namespace bw::store_test {

inline void exec_sql(SqliteConnection& db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db.handle(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "");
  }
  sqlite3_free(message);
}

inline void create_earlier_schema(SqliteConnection& db) {
  for (std::string_view statement : earlier_schema_statements()) exec_sql(db, std::string(statement));
}

// The expected statement of one named object.
inline std::string expected_sql(std::string_view name) {
  for (const auto& object : expected_customer_schema()) {
    if (object.name == name && object.sql) return std::string(*object.sql);
  }
  ADD_FAILURE() << "no statement for " << name;
  return {};
}

// A stored table's columns by name, from its list, in table order and
// joined by commas; each column named in `replaced` is given as that
// expression instead. Rows written or copied with these need no edit when the
// list gains a nullable column.
using ColumnReplacements = std::initializer_list<std::pair<std::string_view, std::string_view>>;

template <typename Columns>
std::string column_names(const Columns& columns, ColumnReplacements replaced) {
  std::string out;
  std::size_t used = 0;
  for (const auto& column : columns) {
    if (!out.empty()) out += ',';
    std::string_view text = column.name;
    for (const auto& [name, expression] : replaced) {
      if (name != column.name) continue;
      text = expression;
      ++used;
    }
    out += text;
  }
  if (used != replaced.size()) ADD_FAILURE() << "a replaced column is not in the list: " << out;
  return out;
}

inline std::string execution_columns(ColumnReplacements replaced = {}) {
  return column_names(kExecutionColumns, replaced);
}

inline std::string pricing_columns(ColumnReplacements replaced = {}) {
  return column_names(kPricingColumns, replaced);
}

// The table as the customer schema creates it declares `columns` in the list's
// order: each name, its declared type (`declared_type(column.kind)`), and
// whether the insert must set it (NOT NULL, or the key).
template <typename Columns, typename TypeOf>
void expect_schema_declares(std::string_view table, const Columns& columns, TypeOf declared_type) {
  auto db = SqliteConnection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->execute(expected_table_sql(table)).ok());
  auto info = db->statement("SELECT name,type,\"notnull\",pk FROM pragma_table_info(?1)");
  ASSERT_TRUE(info.ok());
  ASSERT_TRUE(info->bind(1, table).ok());
  std::size_t n = 0;
  for (;;) {
    auto more = info->step();
    ASSERT_TRUE(more.ok());
    if (!*more) break;
    ASSERT_LT(n, columns.size());
    const auto& column = columns[n];
    EXPECT_EQ(info->text_column(0).value(), column.name) << n;
    EXPECT_EQ(info->text_column(1).value(), declared_type(column.kind)) << column.name;
    const bool required = info->int64_column(2).value() != 0 || info->int64_column(3).value() != 0;
    EXPECT_EQ(required, column.set_at_insert) << column.name;
    ++n;
  }
  EXPECT_EQ(n, columns.size());
}

inline void create_objects(SqliteConnection& db, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) exec_sql(db, expected_sql(name));
}

class ScratchDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = SqliteConnection::open(dir_ / "scratch.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened.ok());
    db_ = std::move(*opened);
  }
  bw::testing::TempDir dir_{"bw-store"};
  SqliteConnection db_;
};

}  // namespace bw::store_test
