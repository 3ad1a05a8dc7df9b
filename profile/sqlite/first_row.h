#pragma once
// One fixed statement that reads at most its first row: pragmas, counts and
// single-row lookups. The text must be one of the program's fixed texts;
// values travel only as bound parameters. Every SQLite return code is
// checked: busy or locked is InUse, everything else Database.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/sqlite/sqlite_statement.h"

namespace bw {

template <class T>
using RowResult = ProfileResult<std::optional<T>>;

// `read` turns the first row into a value; a statement without a row gives
// nothing, never a default value.
template <class Reader, class... Params>
auto first_row(SqliteConnection& db, std::string_view sql, Reader read, const Params&... params)
    -> RowResult<typename decltype(read(std::declval<StatementUse&>()))::value_type> {
  using Value = typename decltype(read(std::declval<StatementUse&>()))::value_type;
  BW_TRY(auto use, db.statement(sql));
  BW_TRY_STATUS(use.bind_all(params...));
  BW_TRY(auto row, use.step());
  if (!row) return std::optional<Value>{};
  BW_TRY(auto value, read(use));
  return std::optional<Value>(std::move(value));
}

// The first column of a statement that always yields a row (a pragma that
// reads or sets a value, a count): no row is a Database failure.
ProfileResult<std::int64_t> pragma_integer(SqliteConnection& db, std::string_view sql);
ProfileResult<std::uint64_t> pragma_count(SqliteConnection& db, std::string_view sql);  // at least 0
ProfileResult<std::string> pragma_text(SqliteConnection& db, std::string_view sql);

}  // namespace bw
