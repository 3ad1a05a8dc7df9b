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
