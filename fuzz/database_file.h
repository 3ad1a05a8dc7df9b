#pragma once
// Fuzz input read as a database file: written to a fresh temporary file,
// handed over by path or as a connection opened read-write without following
// links and with trusted_schema off, then removed with its rollback journal.

#include <sqlite3.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "profile/sqlite/sqlite_connection.h"

namespace bw::fuzz {

template <typename UsePath>
void with_database_file(const std::uint8_t* data, std::size_t size, UsePath&& use) {
  char path[] = "/tmp/bw-fuzz-db-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return;
  const bool written = size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size);
  ::close(fd);
  if (written) use(static_cast<const char*>(path));
  ::unlink(path);
  const std::string journal = std::string(path) + "-journal";
  ::unlink(journal.c_str());
}

template <typename UseConnection>
void with_database(const std::uint8_t* data, std::size_t size, UseConnection&& use) {
  with_database_file(data, size, [&](const char* path) {
    auto connection = SqliteConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
    if (connection && connection->execute("PRAGMA trusted_schema=0").ok()) use(*connection);
  });
}

}  // namespace bw::fuzz
