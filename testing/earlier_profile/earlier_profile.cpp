/*
 * Builds the profile folder step by step: the directory, the database, then the protected
 * identity, the protected credentials and the miners list. Each step reports through a string that
 * is empty on success, and the first non-empty one ends the work and goes back to the caller.
 * Files are created exclusively, so nothing already there is overwritten.
 */
#include "testing/earlier_profile/earlier_profile.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>

#include "profile/sqlite/sqlite_connection.h"
#include "profile/store/schema/customer_schema.h"

namespace bw::testing {
namespace {

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// A new file of the owner only, written whole.
std::string write_new_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return system_error("cannot create " + path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal that interrupts the write before any byte is taken is no failure; the same range is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The message is built before the close, which could change errno.
      const std::string failed = system_error("cannot write " + path);
      ::close(fd);
      return failed;
    }
    // A write may take fewer bytes than asked: of 10 bytes with 4 taken, the next round sends 6
    // from offset 4.
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const std::string failed = system_error("cannot flush " + path);
    ::close(fd);
    return failed;
  }
  if (::close(fd) != 0) return system_error("cannot close " + path);
  return {};
}

std::string write_new_text(const std::string& path, std::string_view text) {
  return write_new_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The earlier schema's tables, empty: an earlier version that never priced.
std::string make_earlier_database(const std::string& path) {
  {
    // Creating the file here fixes its mode and refuses an existing one. SQLite then opens it
    // without its create flag and treats the empty file as a new database.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return system_error("cannot create " + path);
    if (::close(fd) != 0) return system_error("cannot close " + path);
  }
  auto db = SqliteConnection::open(path, SQLITE_OPEN_READWRITE);
  if (!db) return "cannot open " + path;
  // One transaction holds the whole schema, so a failed statement leaves no partial set of tables.
  if (!db->execute("BEGIN IMMEDIATE")) return "cannot begin the earlier schema in " + path;
  for (std::string_view statement : earlier_schema_statements()) {
    if (!db->execute(statement)) {
      (void)db->execute("ROLLBACK");
      return "cannot create the earlier schema in " + path;
    }
  }
  // A failed commit can leave the transaction open, hence the rollback.
  if (!db->execute("COMMIT")) {
    (void)db->execute("ROLLBACK");
    return "cannot commit the earlier schema in " + path;
  }
  return {};
}

}  // namespace

std::string lay_out_earlier_profile(const std::string& folder, const UserProtection& protection,
                                    const IdentitySigningKey& key, const CredentialDocument& credentials) {
  // Fails when the folder exists or its parent does not. After a failure further down, a second
  // call with the same path therefore stops here until the folder is removed.
  if (::mkdir(folder.c_str(), 0700) != 0) return system_error("cannot create " + folder);
  if (auto failed = make_earlier_database(folder + "/customer.sqlite3"); !failed.empty()) return failed;
  auto identity = encode_identity_document(protection, key, nullptr);
  if (!identity) return "cannot protect the installation identity";
  if (auto failed = write_new_file(folder + "/brackenway-identity.dpapi", *identity); !failed.empty()) return failed;
  auto protected_credentials = protect_credentials(protection, credentials);
  if (!protected_credentials) return "cannot protect the MRR credentials";
  if (auto failed = write_new_file(folder + "/credentials.dpapi", *protected_credentials); !failed.empty()) {
    return failed;
  }
  return write_new_text(folder + "/local-miners-v1.json", "[]");
}

}  // namespace bw::testing
