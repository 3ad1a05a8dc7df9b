#pragma once
// A deterministic SQL function of one argument, written in C++, that only
// the connection's own statements may call (never a view or a trigger of
// the database it reads).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/sqlite/sqlite_statement.h"

namespace bw {

// The argument as SQLite holds it; `bytes` for TEXT and BLOB only.
struct SqlArgument {
  StatementUse::ColumnKind kind = StatementUse::ColumnKind::Null;
  std::int64_t integer = 0;
  std::string_view bytes;
};

struct SqlFunctionResult {
  // Error fails the calling statement with `bytes` as SQLite's message.
  enum class Kind : std::uint8_t { Null, Integer, Text, Blob, Error };
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  std::string bytes;
};

class SqlFunction {
 public:
  virtual ~SqlFunction() = default;
  // A failed allocation fails the calling statement as out of memory.
  virtual SqlFunctionResult call(const SqlArgument& argument) = 0;
};

// Registers `function` under `name` (a fixed text). The connection owns it
// from here and frees it when it closes, or at once when it cannot be
// registered.
ProfileStatus add_sql_function(SqliteConnection& connection, const char* name, std::unique_ptr<SqlFunction> function);

}  // namespace bw
