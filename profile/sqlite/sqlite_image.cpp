/*
 * Moves whole databases between connections and memory. serialize_database copies a main database
 * into a SqliteBuffer, and deserialize_read_only gives such a buffer to a connection that is idle.
 * The buffer owns its bytes until that handover, after which SQLite frees them.
 */
#include "profile/sqlite/sqlite_image.h"

#include <sqlite3.h>

#include "profile/sqlite/sqlite_error.h"

namespace bw {

// Memory from sqlite3_malloc64 or sqlite3_serialize must go back through sqlite3_free, not delete.
void SqliteBuffer::Free::operator()(std::uint8_t* bytes) const noexcept { sqlite3_free(bytes); }

std::optional<SqliteBuffer> SqliteBuffer::allocate(std::size_t size) {
  if (size == 0) return std::nullopt;
  auto* bytes = static_cast<std::uint8_t*>(sqlite3_malloc64(size));
  if (bytes == nullptr) return std::nullopt;
  return SqliteBuffer(bytes, size);
}

ProfileResult<SqliteBuffer> serialize_database(SqliteConnection& connection) {
  if (!connection.is_open()) return profile_error(ProfileErrorKind::Database);
  sqlite3_int64 size = 0;
  // The buffer takes the bytes at once, so the early return below frees them. Its size starts at 0
  // because `size` may not be written yet when the constructor's second argument is evaluated.
  SqliteBuffer image(sqlite3_serialize(connection.handle(), "main", &size, 0), 0);
  if (image.data() == nullptr || size <= 0) return profile_error(ProfileErrorKind::Database);
  image.size_ = static_cast<std::size_t>(size);
  return image;
}

namespace {

// SQLite replaces the database beneath a running statement or an open
// transaction without a word, leaving them to read freed pages: such a
// connection is refused, its database kept.
bool database_in_use(SqliteConnection& connection) {
  if (connection.in_transaction()) return true;
  for (sqlite3_stmt* statement = sqlite3_next_stmt(connection.handle(), nullptr); statement != nullptr;
       statement = sqlite3_next_stmt(connection.handle(), statement)) {
    // Busy means stepped but neither finished nor reset, so idle cached statements do not block
    // the swap.
    if (sqlite3_stmt_busy(statement) != 0) return true;
  }
  return false;
}

}  // namespace

ProfileStatus deserialize_read_only(SqliteConnection& connection, SqliteBuffer image) {
  if (!connection.is_open() || image.data() == nullptr) return profile_error(ProfileErrorKind::Database);
  if (database_in_use(connection)) return profile_error(ProfileErrorKind::Database);
  const auto size = static_cast<sqlite3_int64>(image.size());
  // Both sizes are equal: the database fills the buffer, with no spare room. release() is right
  // even on failure, because FREEONCLOSE makes SQLite free the bytes then too.
  const int rc = sqlite3_deserialize(connection.handle(), "main", image.bytes_.release(), size, size,
                                     SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
  if (rc != SQLITE_OK) return sqlite_failure(connection.handle(), rc);
  return Ok<ProfileError>();
}

}  // namespace bw
