#include "profile/price_journal/archive/archive_table.h"

#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/tables/price_tables.h"

namespace bw {
namespace archive_table_detail {

ProfileStatus check_record_number(std::uint64_t stored) {
  if (stored == 0 || stored > kMaxArchiveRecordNumber) return profile_error(ProfileErrorKind::Corrupt);
  return Ok<ProfileError>();
}

ProfileResult<std::optional<StatementUse>> stored_rows(SqliteConnection& live, std::string_view table,
                                                       std::string_view rows_sql) {
  auto exists = price_table_exists(live, table);
  if (!exists) return Err{exists.error()};
  if (!*exists) return std::optional<StatementUse>();
  auto use = live.statement(rows_sql);
  if (!use) return Err{use.error()};
  return std::optional<StatementUse>(std::move(*use));
}

}  // namespace archive_table_detail

ProfileStatus insert_archive_row(SqliteConnection& live, std::string_view table, std::string_view insert_sql,
                                 int columns, const std::function<ProfileStatus(StatementUse&)>& bind) {
  if (auto created = create_owner_record_table(live, table); !created) return created;
  auto use = live.statement(insert_sql);
  if (!use) return Err{use.error()};
  // A statement text that names other columns than the fields would bind
  // values in the wrong places.
  if (use->parameter_count() != columns) return profile_error(ProfileErrorKind::Database);
  if (auto bound = bind(*use); !bound) return bound;
  return use->run();
}

}  // namespace bw
