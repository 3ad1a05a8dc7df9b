// The pricing table's one column list: the customer schema's CREATE text
// declares exactly its columns, in its order, and the pieces every pricing
// statement is built from read as the texts they replace.

#include "profile/store/anchors/pricing_columns.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string_view>

#include "profile/sqlite/sqlite_connection.h"
#include "profile/store/schema/customer_schema.h"

namespace bw {
namespace {

std::string_view declared_type(PricingColumnKind kind) {
  switch (kind) {
    case PricingColumnKind::Key: return "TEXT";
    case PricingColumnKind::Generation: return "INTEGER";
    case PricingColumnKind::Cell: return "BLOB";
  }
  return "";
}

TEST(PricingColumnsTest, CustomerSchemaDeclaresTheListInItsOrder) {
  auto db = SqliteConnection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->execute(expected_table_sql(kNativePricingTable)).ok());
  auto info = db->statement("SELECT name,type,\"notnull\",pk FROM pragma_table_info('bw_native_pricing')");
  ASSERT_TRUE(info.ok());
  std::size_t n = 0;
  for (;;) {
    auto more = info->step();
    ASSERT_TRUE(more.ok());
    if (!*more) break;
    ASSERT_LT(n, kPricingColumns.size());
    const PricingColumn& column = kPricingColumns[n];
    EXPECT_EQ(info->text_column(0).value(), column.name) << n;
    EXPECT_EQ(info->text_column(1).value(), declared_type(column.kind)) << column.name;
    // What the insert binds is what the table requires: NOT NULL, or the key.
    const bool required = info->int64_column(2).value() != 0 || info->int64_column(3).value() != 0;
    EXPECT_EQ(required, column.set_at_insert) << column.name;
    ++n;
  }
  EXPECT_EQ(n, kPricingColumns.size());
}

TEST(PricingColumnsTest, BuiltPiecesReadAsTheTextsTheyReplace) {
  EXPECT_EQ(select_pricing_columns().view(),
            "SELECT request_id,prepared_generation,request,response,completed_generation");
  EXPECT_EQ(pricing_insert_values().view(), "?1,?2,?3,NULL,NULL");
  // The row decoders read by place; the open anchor counts a NULL response.
  EXPECT_EQ(kPricingColumns[static_cast<std::size_t>(kPricingResponseColumn)].name, "response");
}

}  // namespace
}  // namespace bw
