// The nonce store's readers of stored rows, on any database file: the schema
// check, then the egress and dispatch readers with their invariant checks.
// The input is written to a private file and opened read-write as the store
// opens it; the readers must refuse, never crash or accept broken rows.

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "profile/nonce_store/nonce_schema.h"
#include "profile/nonce_store/nonce_state.h"
#include "profile/sqlite/sqlite_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  char path[] = "/tmp/bw-nonce-fuzz-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return 0;
  const bool written = size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size);
  ::close(fd);
  if (written) {
    auto connection = bw::SqliteConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
    if (connection && connection->execute("PRAGMA trusted_schema=0").ok()) {
      auto full = bw::verify_nonce_schema(*connection);
      if (full && *full) {
        (void)bw::read_egress_state(*connection);
        (void)bw::read_dispatch_state(*connection, "");
        (void)bw::read_dispatch_state(*connection, std::string(64, 'a'));
        (void)bw::read_nonce_row(*connection, std::string(64, 'a'));
      }
    }
  }
  ::unlink(path);
  std::string journal = std::string(path) + "-journal";
  ::unlink(journal.c_str());
  return 0;
}
