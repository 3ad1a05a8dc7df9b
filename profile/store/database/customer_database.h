#pragma once
// customer.sqlite3, opened once per profile and held under SQLite's exclusive
// lock for as long as the profile stays open, with the bound folder and file
// whose identity every recheck compares against.
//
// Linux keeps POSIX locks per process and file: closing any descriptor of the
// database file drops SQLite's lock while the connection still believes it
// holds it. So the bound file's descriptor stays open until the connection is
// closed, the file is bound through an O_PATH descriptor (whose close drops
// no lock), and rechecks look at the file through O_PATH descriptors and
// fstat only, never by opening and closing it.

#include <string>
#include <string_view>

#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

inline constexpr std::string_view kCustomerDatabaseName = "customer.sqlite3";

class CustomerDatabase {
 public:
  CustomerDatabase(BoundDirectory directory, BoundFile file, SqliteConnection connection)
      : directory_(std::move(directory)), file_(std::move(file)), connection_(std::move(connection)) {}
  CustomerDatabase(CustomerDatabase&&) noexcept = default;
  CustomerDatabase& operator=(CustomerDatabase&&) = delete;
  CustomerDatabase(const CustomerDatabase&) = delete;
  CustomerDatabase& operator=(const CustomerDatabase&) = delete;

  SqliteConnection& connection() { return connection_; }
  const BoundFile& file() const { return file_; }
  BoundFile& file() { return file_; }
  BoundDirectory& directory() { return directory_; }
  bool trusted() const { return trusted_; }
  // Once cleared, trust never returns: the profile must be opened again.
  void distrust() { trusted_ = false; }

 private:
  // Declared before the connection so that they are released after it: the
  // file's descriptor must outlive SQLite's lock.
  BoundDirectory directory_;
  BoundFile file_;
  SqliteConnection connection_;
  bool trusted_ = true;
};

// The opening sequence on a database path: the path itself must be a file
// (Missing, Unsupported for a directory or link), the connection read-write
// and never creating, pragmas set, journal mode "delete" (anything else is
// Unsupported and left as it is), then the exclusive lock taken with BEGIN
// EXCLUSIVE (another holder: InUse after 500 ms) and kept by exclusive
// locking mode. Nothing stored is changed.
ProfileResult<SqliteConnection> open_customer_connection(const std::string& path);

// Binds the folder, binds customer.sqlite3 in it, opens it and rechecks once.
// A missing file or folder: Platform NotFound.
StorageResult<CustomerDatabase> open_customer_database(std::string_view folder_path);
StorageResult<CustomerDatabase> open_bound_customer_database(BoundDirectory directory, BoundFile file);
// The same, then the schema check without requiring the profile table; a
// schema that is not ours is Profile with the check's kind.
StorageResult<CustomerDatabase> open_verified_customer_database(std::string_view folder_path);

// Called before every transaction, never inside one. Succeeds only while the
// store is trusted, no transaction is open and the main database's locking
// mode is "exclusive"; any other answer distrusts the store (Revoked).
ProfileStatus confirm_exclusive_lock(CustomerDatabase& database);

// Folder and file bindings, the name customer.sqlite3 still naming the bound
// file (else Changed), then the lock confirmation (Profile Revoked).
StorageStatus recheck_customer_database(CustomerDatabase& database);

// Database, Io and InUse failures on the connection withdraw its trust.
void distrust_on_failure(CustomerDatabase& database, ProfileError error);

}  // namespace bw
