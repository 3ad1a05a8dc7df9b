/*
 * Holds the steps the archive record tables share, whatever their row type. Reads treat a missing
 * table as one without records, and the first insert creates it from the schema's text. The
 * callers supply the SQL and the binding of values.
 */
#include "profile/price_journal/archive/archive_table.h"

#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/store/schema/customer_schema.h"

namespace bw {
namespace archive_table_detail {

ProfileStatus check_record_number(std::uint64_t stored) {
  if (stored == 0 || stored > kMaxArchiveRecordNumber) return profile_error(ProfileErrorKind::Corrupt);
  return Ok<ProfileError>();
}

ProfileResult<std::uint32_t> newest_record_number(SqliteConnection& live, std::string_view table,
                                                  std::string_view newest_sql) {
  BW_TRY(auto rows, stored_rows(live, table, newest_sql));
  // No table and an empty table both answer 0, so 0 passes here although check_record_number
  // refuses it as a stored number.
  if (!rows) return std::uint32_t{0};
  BW_TRY_STATUS(rows->step_row());
  BW_TRY(auto newest, rows->count_column(0));
  if (newest > kMaxArchiveRecordNumber) return profile_error(ProfileErrorKind::Corrupt);
  return static_cast<std::uint32_t>(newest);
}

ProfileResult<std::optional<StatementUse>> stored_rows(SqliteConnection& live, std::string_view table,
                                                       std::string_view rows_sql) {
  // SQLite cannot prepare a statement that names a missing table, so its existence is settled
  // first. An empty optional means no table; a statement may still yield no rows.
  BW_TRY(auto exists, price_table_exists(live, table));
  if (!exists) return std::optional<StatementUse>();
  BW_TRY(auto use, live.statement(rows_sql));
  return std::optional<StatementUse>(std::move(use));
}

}  // namespace archive_table_detail

namespace {

// The owner's record tables come with their kind's first record, made from
// the schema's own text.
ProfileStatus create_table_when_absent(SqliteConnection& live, std::string_view table) {
  BW_TRY(auto exists, price_table_exists(live, table));
  if (exists) return Ok<ProfileError>();
  const std::string_view create = expected_table_sql(table);
  // A table name the schema has no text for ends as a Database error.
  if (create.empty()) return profile_error(ProfileErrorKind::Database);
  return live.execute(create);
}

}  // namespace

ProfileStatus insert_archive_row(SqliteConnection& live, std::string_view table, std::string_view insert_sql,
                                 int columns, const std::function<ProfileStatus(StatementUse&)>& bind) {
  // Creation precedes the insert's preparation, which needs the table. Inside a caller's
  // transaction, a rollback undoes the new table along with the row.
  BW_TRY_STATUS(create_table_when_absent(live, table));
  BW_TRY(auto use, live.statement(insert_sql));
  // A statement text that names other columns than the fields would bind
  // values in the wrong places.
  if (use.parameter_count() != columns) return profile_error(ProfileErrorKind::Database);
  BW_TRY_STATUS(bind(use));
  return use.run();
}

}  // namespace bw
