/*
 * Binds values to a borrowed prepared statement, steps it and reads its columns with strict type
 * checks. A caller binds, then calls run, step or step_row, and reads columns while a row is
 * current. The typed readers refuse a value of the wrong type instead of letting SQLite convert
 * it, and read_column picks one of them by the type of its output. When the use ends, the
 * statement is reset and its bindings are cleared, ready for the next user.
 */
#include "profile/sqlite/sqlite_statement.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

#include "core/util/utf8.h"
#include "profile/sqlite/file_errno_vfs.h"
#include "profile/sqlite/sqlite_error.h"

namespace bw {

// sqlite3_reset keeps the bindings, so they are cleared separately; otherwise a later use that
// left a parameter unbound would run with the old value.
StatementUse::~StatementUse() {
  if (statement_ == nullptr) return;
  // The reset repeats the last step's error, which that step already reported.
  (void)sqlite3_reset(statement_);
  (void)sqlite3_clear_bindings(statement_);
}

ProfileStatus StatementUse::bind_string(int index, std::string_view text) {
  // SQLite takes the length as an int. A size of 2147483648 would turn negative in the cast, and
  // SQLite reads a negative length as "up to the first NUL".
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return profile_error(ProfileErrorKind::Database);
  }
  // A null data pointer would bind NULL, so an empty text is bound as "".
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT copies the text, so the caller's buffer may go before the step. Parameter
  // indexes start at 1.
  const int rc = sqlite3_bind_text(statement_, index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return sqlite_failure(sqlite3_db_handle(statement_), rc);
  return Ok<ProfileError>();
}

ProfileStatus StatementUse::bind(int index, std::string_view text) { return bind_string(index, text); }

ProfileStatus StatementUse::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(statement_, index, value);
  if (rc != SQLITE_OK) return sqlite_failure(sqlite3_db_handle(statement_), rc);
  return Ok<ProfileError>();
}

ProfileStatus StatementUse::bind(int index, std::uint64_t value) {
  // SQLite integers are signed. 9223372036854775807 still fits, but one more would be stored as a
  // negative number, so it is refused as Overflow.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return profile_error(ProfileErrorKind::Overflow);
  }
  const int rc = sqlite3_bind_int64(statement_, index, static_cast<sqlite3_int64>(value));
  if (rc != SQLITE_OK) return sqlite_failure(sqlite3_db_handle(statement_), rc);
  return Ok<ProfileError>();
}

ProfileStatus StatementUse::bind(int index, double value) {
  // SQLite turns a NaN into NULL, so it does not come back as a number.
  const int rc = sqlite3_bind_double(statement_, index, value);
  if (rc != SQLITE_OK) return sqlite_failure(sqlite3_db_handle(statement_), rc);
  return Ok<ProfileError>();
}

ProfileStatus StatementUse::bind(int index, std::span<const std::uint8_t> bytes) {
  // A null pointer would bind NULL, and an empty span may hold one. The address of this byte with
  // length 0 binds an empty blob instead.
  static const std::uint8_t kNoBytes = 0;
  const void* data = bytes.empty() ? &kNoBytes : bytes.data();
  const int rc = sqlite3_bind_blob64(statement_, index, data, bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return sqlite_failure(sqlite3_db_handle(statement_), rc);
  return Ok<ProfileError>();
}

ProfileStatus StatementUse::bind_null(int index) {
  const int rc = sqlite3_bind_null(statement_, index);
  if (rc != SQLITE_OK) return sqlite_failure(sqlite3_db_handle(statement_), rc);
  return Ok<ProfileError>();
}

int StatementUse::parameter_count() const { return sqlite3_bind_parameter_count(statement_); }

ProfileResult<bool> StatementUse::step() {
  // Clears the errno of earlier file calls, so a failure here is classified only by what this step
  // did.
  reset_file_errno();
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlite_failure(sqlite3_db_handle(statement_), rc);
}

ProfileStatus StatementUse::run() {
  // One step is enough: a statement without rows runs to its end in it.
  BW_TRY(auto row, step());
  if (row) return profile_error(ProfileErrorKind::Database);
  return Ok<ProfileError>();
}

ProfileStatus StatementUse::step_row() {
  // Leaves the statement on its first row, so the columns can be read next. Whether more rows
  // follow is not checked.
  BW_TRY(auto row, step());
  if (!row) return profile_error(ProfileErrorKind::Database);
  return Ok<ProfileError>();
}

ProfileResult<std::int64_t> StatementUse::int64_column(int index) const {
  // The type is checked first because sqlite3_column_int64 converts silently: the text "12abc"
  // would read as 12 and NULL as 0.
  if (sqlite3_column_type(statement_, index) != SQLITE_INTEGER) {
    return profile_error(ProfileErrorKind::Database);
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_, index));
}

ProfileResult<std::uint32_t> StatementUse::u32_column(int index) const {
  BW_TRY(auto value, int64_column(index));
  // Without this check 4294967296 would be cut to 0 and -1 would become 4294967295.
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    return profile_error(ProfileErrorKind::Database);
  }
  return static_cast<std::uint32_t>(value);
}

ProfileResult<double> StatementUse::double_column(int index) const {
  const int type = sqlite3_column_type(statement_, index);
  // An INTEGER is accepted as well, so a stored 3 reads as 3.0; beyond 2^53 the conversion may
  // round.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return profile_error(ProfileErrorKind::Database);
  return sqlite3_column_double(statement_, index);
}

ProfileResult<std::string> StatementUse::text_column(int index) const {
  if (sqlite3_column_type(statement_, index) != SQLITE_TEXT) {
    return profile_error(ProfileErrorKind::Database);
  }
  // Text before length: the first call may convert the value to UTF-8, and the second then counts
  // the converted bytes. A null pointer for a TEXT value means that memory ran out.
  const unsigned char* text = sqlite3_column_text(statement_, index);
  const int length = sqlite3_column_bytes(statement_, index);
  if (text == nullptr || length < 0) return profile_error(ProfileErrorKind::Database);
  std::string value(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  // Walks the text one scalar at a time and refuses it at the first invalid sequence. For "aé",
  // three bytes long, `at` goes 0, 1, 3 and the loop ends.
  for (std::size_t at = 0; at < value.size();) {
    const auto scalar = decode_utf8_scalar(value, at);
    if (!scalar) return profile_error(ProfileErrorKind::Database);
    at = scalar->end;
  }
  return value;
}

ProfileResult<std::vector<std::uint8_t>> StatementUse::blob_column(int index) const {
  if (sqlite3_column_type(statement_, index) != SQLITE_BLOB) {
    return profile_error(ProfileErrorKind::Database);
  }
  const void* data = sqlite3_column_blob(statement_, index);
  const int length = sqlite3_column_bytes(statement_, index);
  if (length < 0) return profile_error(ProfileErrorKind::Database);
  // Tested before the null check, because SQLite returns a null pointer for an empty blob. Null
  // with a positive length is a failure.
  if (length == 0) return std::vector<std::uint8_t>{};
  if (data == nullptr) return profile_error(ProfileErrorKind::Database);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

ProfileResult<std::uint64_t> StatementUse::count_column(int index) const {
  BW_TRY(auto value, int64_column(index));
  // A negative value would turn into a huge count: -1 would become 18446744073709551615.
  if (value < 0) return profile_error(ProfileErrorKind::Database);
  return static_cast<std::uint64_t>(value);
}

ProfileResult<bool> StatementUse::flag_column(int index) const {
  BW_TRY(auto value, int64_column(index));
  // Any non-zero integer is true, negative ones included; NULL has already been refused by
  // int64_column.
  return value != 0;
}

namespace {

// Moves a successful read into `out`, or passes its error on.
template <class T>
ProfileStatus column_into(ProfileResult<T> read, T& out) {
  BW_TRY(out, std::move(read));
  return Ok<ProfileError>();
}

}  // namespace

// The type of `out` decides the check: a stored -1 is accepted for std::int64_t but refused for
// std::uint32_t and std::uint64_t.
ProfileStatus StatementUse::read_column(int index, std::int64_t& out) const { return column_into(int64_column(index), out); }
ProfileStatus StatementUse::read_column(int index, std::uint32_t& out) const { return column_into(u32_column(index), out); }
ProfileStatus StatementUse::read_column(int index, double& out) const { return column_into(double_column(index), out); }
ProfileStatus StatementUse::read_column(int index, std::string& out) const { return column_into(text_column(index), out); }
ProfileStatus StatementUse::read_column(int index, std::vector<std::uint8_t>& out) const {
  return column_into(blob_column(index), out);
}
ProfileStatus StatementUse::read_column(int index, std::uint64_t& out) const { return column_into(count_column(index), out); }
ProfileStatus StatementUse::read_column(int index, bool& out) const { return column_into(flag_column(index), out); }

int StatementUse::column_count() const { return sqlite3_column_count(statement_); }

// Ask before reading the column in another type, since SQLite leaves the type undefined after a
// conversion.
StatementUse::ColumnKind StatementUse::column_kind(int index) const {
  switch (sqlite3_column_type(statement_, index)) {
    case SQLITE_INTEGER:
      return ColumnKind::Integer;
    case SQLITE_FLOAT:
      return ColumnKind::Real;
    case SQLITE_TEXT:
      return ColumnKind::Text;
    case SQLITE_BLOB:
      return ColumnKind::Blob;
    default:
      return ColumnKind::Null;
  }
}

// Returns a view of SQLite's own memory without copying or checking for UTF-8. It ends with the
// next step or reset, so it must not outlive this use of the statement.
ProfileResult<std::span<const std::uint8_t>> StatementUse::raw_bytes_column(int index) const {
  const int type = sqlite3_column_type(statement_, index);
  const void* data = nullptr;
  if (type == SQLITE_TEXT) {
    data = sqlite3_column_text(statement_, index);
  } else if (type == SQLITE_BLOB) {
    data = sqlite3_column_blob(statement_, index);
  } else {
    return profile_error(ProfileErrorKind::Database);
  }
  const int length = sqlite3_column_bytes(statement_, index);
  if (length < 0) return profile_error(ProfileErrorKind::Database);
  if (length == 0) return std::span<const std::uint8_t>{};
  if (data == nullptr) return profile_error(ProfileErrorKind::Database);
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length));
}

}  // namespace bw
