/*
 * Reads a nullable count column: NULL gives an empty optional with success, and any other value
 * goes through count_column, whose error is passed on.
 */
#include "profile/automation/tables/stored_columns.h"

namespace bw {
namespace {

bool is_null(const StatementUse& row, int column) {
  return row.column_kind(column) == StatementUse::ColumnKind::Null;
}

}  // namespace

ProfileResult<std::optional<std::uint64_t>> optional_count_column(const StatementUse& row, int column) {
  if (is_null(row, column)) return std::optional<std::uint64_t>{};
  BW_TRY(auto value, row.count_column(column));
  return std::optional<std::uint64_t>{value};
}

}  // namespace bw
