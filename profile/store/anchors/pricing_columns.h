#pragma once
// The columns of the native pricing table, once, in their stored order.
// Every statement that names them all is built from this list at compile
// time (fixed_statement_text.h), as the execution statements are built from
// theirs. The table's CREATE text in the customer schema stays as it is
// written there; a test holds it to this list. The list sits with the open
// anchors, the store's first readers of it (a row's digest covers every
// column, in this order), so the schema, the exchanges and the archive all
// build from the one list.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "profile/sqlite/fixed_statement_text.h"

namespace bw {

inline constexpr std::string_view kNativePricingTable = "bw_native_pricing";

enum class PricingColumnKind : std::uint8_t {
  Key,         // TEXT: the request id
  Generation,  // INTEGER: a store generation
  Cell,        // BLOB: a signed record's stored text
};

struct PricingColumn {
  std::string_view name;
  PricingColumnKind kind;
  // Bound by the row's INSERT and NOT NULL; any other column is NULL until
  // the exchange completes.
  bool set_at_insert;
};

inline constexpr std::array<PricingColumn, 5> kPricingColumns = {{
    {"request_id", PricingColumnKind::Key, true},
    {"prepared_generation", PricingColumnKind::Generation, true},
    {"request", PricingColumnKind::Cell, true},
    {"response", PricingColumnKind::Cell, false},
    {"completed_generation", PricingColumnKind::Generation, false},
}};

// The column's place in the list (and in every row built from it); the
// list's size for a name it does not hold, which no constant use compiles
// with (see the checks below).
constexpr std::size_t pricing_column_index(std::string_view name) {
  std::size_t i = 0;
  while (i < kPricingColumns.size() && kPricingColumns[i].name != name) ++i;
  return i;
}

// The columns a row read decodes by place: the request's key and cells, and
// the response, whose NULL marks an open exchange.
inline constexpr int kPricingResponseColumn = static_cast<int>(pricing_column_index("response"));
static_assert(pricing_column_index("request_id") == 0 && pricing_column_index("prepared_generation") == 1 &&
              pricing_column_index("request") == 2 && kPricingResponseColumn == 3 &&
              pricing_column_index("completed_generation") == 4);

// Every name, in list order, joined by commas.
constexpr SqlText pricing_column_names() {
  SqlText out;
  for (const PricingColumn& column : kPricingColumns) {
    if (!out.empty()) out += ',';
    out += column.name;
  }
  return out;
}

// "SELECT <every column>": the start of each full row read.
constexpr SqlText select_pricing_columns() { return "SELECT " + pricing_column_names(); }

// The VALUES of the row's INSERT in table order: a numbered parameter for
// each column set at insert, NULL for the rest.
constexpr SqlText pricing_insert_values() { return insert_values_of(kPricingColumns); }

}  // namespace bw
