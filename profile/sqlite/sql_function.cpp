/*
 * Bridges C++ function objects to SQLite's callback interface. add_sql_function gives the object
 * to SQLite as user data. When a statement calls the function, call_function gets the object back,
 * runs it on the argument read by read_argument, and passes the answer on through give_result.
 * SQLite destroys the object through free_function.
 */
#include "profile/sqlite/sql_function.h"

#include <sqlite3.h>

#include <new>

namespace bw {
namespace {

SqlArgument read_argument(sqlite3_value* value) {
  SqlArgument argument;
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      argument.kind = StatementUse::ColumnKind::Integer;
      argument.integer = sqlite3_value_int64(value);
      return argument;
    // A REAL carries only its kind; `integer` stays 0 and `bytes` empty.
    case SQLITE_FLOAT: argument.kind = StatementUse::ColumnKind::Real; return argument;
    case SQLITE_TEXT: argument.kind = StatementUse::ColumnKind::Text; break;
    case SQLITE_BLOB: argument.kind = StatementUse::ColumnKind::Blob; break;
    default: return argument;
  }
  // The pointer is fetched before the length, because fetching it may convert the value and so
  // change its length. A zero-length BLOB comes back as null and leaves `bytes` empty. The view
  // points into SQLite's value, so it must not be kept after the call.
  const auto* data = static_cast<const char*>(sqlite3_value_blob(value));
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
  if (data != nullptr) argument.bytes = std::string_view(data, size);
  return argument;
}

void give_result(sqlite3_context* context, const SqlFunctionResult& result) {
  const auto length = static_cast<sqlite3_uint64>(result.bytes.size());
  switch (result.kind) {
    case SqlFunctionResult::Kind::Null: sqlite3_result_null(context); return;
    case SqlFunctionResult::Kind::Integer: sqlite3_result_int64(context, result.integer); return;
    case SqlFunctionResult::Kind::Text:
      // SQLITE_TRANSIENT makes SQLite copy the bytes now; `result` is a temporary that is gone
      // once call_function returns.
      sqlite3_result_text64(context, result.bytes.data(), length, SQLITE_TRANSIENT, SQLITE_UTF8);
      return;
    case SqlFunctionResult::Kind::Blob:
      sqlite3_result_blob64(context, result.bytes.data(), length, SQLITE_TRANSIENT);
      return;
    case SqlFunctionResult::Kind::Error:
      sqlite3_result_error(context, result.bytes.c_str(), -1);
      return;
  }
}

void call_function(sqlite3_context* context, int, sqlite3_value** arguments) {
  auto* function = static_cast<SqlFunction*>(sqlite3_user_data(context));
  try {
    // Index 0 exists because the function is registered for exactly one argument.
    give_result(context, function->call(read_argument(arguments[0])));
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

void free_function(void* function) { delete static_cast<SqlFunction*>(function); }

}  // namespace

ProfileStatus add_sql_function(SqliteConnection& connection, const char* name, std::unique_ptr<SqlFunction> function) {
  // Checked before release(), so a refused function is still freed by its unique_ptr.
  if (!connection.is_open() || function == nullptr) return profile_error(ProfileErrorKind::Database);
  // SQLite frees the function itself when registering fails.
  if (sqlite3_create_function_v2(connection.handle(), name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                 function.release(), &call_function, nullptr, nullptr, &free_function) != SQLITE_OK) {
    return profile_error(ProfileErrorKind::Database);
  }
  return Ok<ProfileError>();
}

}  // namespace bw
