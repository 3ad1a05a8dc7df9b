#include "profile/sqlite/one_use_statement.h"

#include <sqlite3.h>

#include <limits>

#include "profile/sqlite/sqlite_error.h"

namespace bw {

void OneUseStatement::Finalize::operator()(sqlite3_stmt* statement) const noexcept {
  (void)sqlite3_finalize(statement);
}

ProfileResult<OneUseStatement> OneUseStatement::prepare(sqlite3* connection, std::string_view sql) {
  if (connection == nullptr || sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return profile_error(ProfileErrorKind::Database);
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  if (rc != SQLITE_OK) {
    (void)sqlite3_finalize(raw);
    return sqlite_failure(rc);
  }
  if (raw == nullptr) return profile_error(ProfileErrorKind::Database);
  OneUseStatement statement(raw);
  if (tail != nullptr && tail != sql.data() + sql.size()) return profile_error(ProfileErrorKind::Database);
  return statement;
}

}  // namespace bw
