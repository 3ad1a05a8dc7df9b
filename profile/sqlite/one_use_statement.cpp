/*
 * Prepares the statement and moves its ownership into the OneUseStatement; a failed prepare
 * returns its error.
 */
#include "profile/sqlite/one_use_statement.h"

namespace bw {

ProfileResult<OneUseStatement> OneUseStatement::prepare(sqlite3* connection, std::string_view sql) {
  BW_TRY(auto prepared, prepare_statement(connection, sql, 0));
  return OneUseStatement(std::move(prepared));
}

}  // namespace bw
