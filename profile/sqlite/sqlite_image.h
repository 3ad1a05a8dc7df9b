#pragma once
// A database as one run of bytes in memory: the main database of a
// connection serialized, or bytes deserialized into a connection as its
// read-only main database. The bytes live in SQLite's own allocations, so a
// deserialized buffer is handed over without a copy.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

class SqliteBuffer {
 public:
  // `size` bytes from SQLite's allocator, their content unset; none when
  // the allocation fails (or for 0 bytes).
  static std::optional<SqliteBuffer> allocate(std::size_t size);

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(std::uint8_t* bytes) const noexcept;
  };
  SqliteBuffer(std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  friend ProfileResult<SqliteBuffer> serialize_database(SqliteConnection& connection);
  friend ProfileStatus deserialize_read_only(SqliteConnection& connection, SqliteBuffer image);

  std::unique_ptr<std::uint8_t, Free> bytes_;
  std::size_t size_ = 0;
};

// A copy of the connection's main database, as its file would hold it. An
// empty database (no page yet) is Database, as is a failed allocation.
ProfileResult<SqliteBuffer> serialize_database(SqliteConnection& connection);

// Makes `image` the connection's main database, read-only, freed when the
// connection closes. SQLite owns the bytes from here, on failure too; a
// refused image reports SQLite's code and leaves the connection's database
// as it was.
ProfileStatus deserialize_read_only(SqliteConnection& connection, SqliteBuffer image);

}  // namespace bw
