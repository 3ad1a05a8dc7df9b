#pragma once
// Preparing one statement from a fixed text, for the connection's cache and
// for a one-use statement alike.

#include <memory>
#include <string_view>

#include "profile/profile_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace bw {

struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const noexcept;
};
using PreparedStatement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// One statement per text: text after the first statement is refused, where
// SQLite would silently ignore it. `flags` are sqlite3_prepare_v3's.
ProfileResult<PreparedStatement> prepare_statement(sqlite3* connection, std::string_view sql, unsigned int flags);

}  // namespace bw
