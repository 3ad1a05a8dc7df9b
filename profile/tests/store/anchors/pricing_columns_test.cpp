// The pricing table's one column list: the customer schema's CREATE text
// declares exactly its columns, in its order, and the pieces every pricing
// statement is built from read as the texts they replace.

#include "profile/store/anchors/pricing_columns.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string_view>

#include "profile/sqlite/sqlite_connection.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/tests/store/schema/store_test_db.h"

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
  store_test::expect_schema_declares(kNativePricingTable, kPricingColumns, declared_type);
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
