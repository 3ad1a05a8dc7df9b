#include "profile/sqlite/one_use_statement.h"

namespace bw {

ProfileResult<OneUseStatement> OneUseStatement::prepare(sqlite3* connection, std::string_view sql) {
  auto prepared = prepare_statement(connection, sql, 0);
  if (!prepared) return Err{prepared.error()};
  return OneUseStatement(std::move(*prepared));
}

}  // namespace bw
