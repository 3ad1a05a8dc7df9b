#pragma once
// The rotation's statements built from the execution column list at compile
// time (fixed_statement_text.h): a column added to the list is measured
// without this text being written again.

#include <string_view>

#include "profile/price_journal/entries/execution_columns.h"
#include "profile/sqlite/fixed_statement_text.h"

namespace bw::rotation_sql {

namespace built {
// The rows, those whose terminal cell is unset, and the phase cells' bytes.
constexpr SqlText execution_size() {
  return "SELECT count(*),COALESCE(sum(" + execution_terminal_unset() + "),0),COALESCE(sum(" +
         execution_phase_cell_lengths() + "),0) FROM bw_provider_price_executions";
}
}  // namespace built

// The cells' lengths and whether the terminal cell is set come from the
// record headers (length() and typeof() of the bare column), as in the room
// counts, so measuring reads no cell's pages: `terminal IS NULL` would read
// the cell, and with it the row's overflow pages.
inline constexpr std::string_view kExecutionSize = fixed_sql<&built::execution_size>;

}  // namespace bw::rotation_sql
