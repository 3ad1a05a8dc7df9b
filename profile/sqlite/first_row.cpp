/*
 * Reads single values from statements that must yield a row: each function passes a column reader
 * to required_first_column, which runs first_row and turns a missing row into a Database error.
 */
#include "profile/sqlite/first_row.h"

namespace bw {
namespace {

template <class Reader>
auto required_first_column(SqliteConnection& db, std::string_view sql, Reader read)
    -> decltype(read(std::declval<StatementUse&>())) {
  BW_TRY(auto value, first_row(db, sql, read));
  // A failed statement has already returned its own error above; only an empty result gets here.
  if (!value) return profile_error(ProfileErrorKind::Database);
  return std::move(*value);
}

}  // namespace

ProfileResult<std::int64_t> pragma_integer(SqliteConnection& db, std::string_view sql) {
  return required_first_column(db, sql, [](StatementUse& use) { return use.int64_column(0); });
}

ProfileResult<std::uint64_t> pragma_count(SqliteConnection& db, std::string_view sql) {
  return required_first_column(db, sql, [](StatementUse& use) { return use.count_column(0); });
}

ProfileResult<std::string> pragma_text(SqliteConnection& db, std::string_view sql) {
  return required_first_column(db, sql, [](StatementUse& use) { return use.text_column(0); });
}

}  // namespace bw
