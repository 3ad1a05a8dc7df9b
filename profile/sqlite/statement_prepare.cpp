/*
 * Turns one SQL text into an owned statement: it bounds the length, has SQLite compile the text,
 * and hands the statement back only when the whole text was used.
 */
#include "profile/sqlite/statement_prepare.h"

#include <sqlite3.h>

#include <limits>

#include "profile/sqlite/file_errno_vfs.h"
#include "profile/sqlite/sqlite_error.h"

namespace bw {

void FinalizeStatement::operator()(sqlite3_stmt* statement) const noexcept { (void)sqlite3_finalize(statement); }

ProfileResult<PreparedStatement> prepare_statement(sqlite3* connection, std::string_view sql, unsigned int flags) {
  if (connection == nullptr || sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return profile_error(ProfileErrorKind::Database);
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  reset_file_errno();
  const int rc = sqlite3_prepare_v3(connection, sql.data(), static_cast<int>(sql.size()), flags, &raw, &tail);
  if (rc != SQLITE_OK) {
    (void)sqlite3_finalize(raw);
    return sqlite_failure(connection, rc);
  }
  PreparedStatement owned(raw);
  // The statement is already owned, so either refusal finalizes it. Text without a statement
  // compiles to null, and a tail short of the end means text was left over.
  if (raw == nullptr || (tail != nullptr && tail != sql.data() + sql.size())) {
    return profile_error(ProfileErrorKind::Database);
  }
  return owned;
}

}  // namespace bw
