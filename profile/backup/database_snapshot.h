#pragma once
// The consistent copy of the open customer database that a backup holds:
// SQLite's online backup from the exclusively locked connection into a new
// file, bounded in size, flushed, proven to hold the customer schema and to
// pass the quick check, and hashed. Also the observation of the SQLite side
// files beside each backed-up database.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/bound_file.h"
#include "profile/backup/backup_manifest.h"
#include "profile/backup/copy_control.h"
#include "profile/store/database/customer_database.h"

namespace bw {

inline constexpr int kBackupPagesPerStep = 64;
inline constexpr int kBackupBusyTimeoutMs = 100;

// A connection's progress handler stops its statements on cancel or at the
// deadline, and busy waits stay short. Removed when the guard goes.
class BackupConnectionGuard {
 public:
  BackupConnectionGuard(SqliteConnection& connection, const CopyControl& control);
  BackupConnectionGuard(const BackupConnectionGuard&) = delete;
  BackupConnectionGuard& operator=(const BackupConnectionGuard&) = delete;

 private:
  CopyProgressGuard progress_;
};

// The guard installed in `slot` (an earlier one there is replaced), with its
// busy time-out checked, trusted_schema off and the stop control tested:
// Profile with the SQLite kind for a failed setting, Cancelled or
// DeadlineExpired for a stop. `slot` keeps the guard on failure too; the
// caller drops it with the connection.
StorageStatus guard_backup_connection(std::optional<BackupConnectionGuard>& slot, SqliteConnection& connection,
                                      const CopyControl& control);

struct DatabaseSnapshot {
  DatabaseArtifactRecord record;
  BoundFile copy;  // held for exclusive reading
};

// `source_journal`: the journal mode of the earlier database a working copy
// was made from; nothing for the live profile ("delete"). A database larger
// than `byte_limit` is Limit 1 before any file is created; an existing
// destination is Profile Io and stays untouched; after the destination is
// made, a failure leaves it on disk.
StorageResult<DatabaseSnapshot> snapshot_customer_database(CustomerDatabase& source,
                                                           const std::optional<std::string>& source_journal,
                                                           std::string_view destination, std::uint64_t byte_limit,
                                                           const CopyControl& control);

struct ObservedDatabase {
  std::string path;                     // the live database file
  std::optional<std::string> artifact;  // what the backup made of it
};

// Three components ("-wal", "-shm", "-journal") per database, in list order.
StorageResult<std::vector<SqliteComponent>> observe_sqlite_components(const std::vector<ObservedDatabase>& databases,
                                                                      const CopyControl& control);

}  // namespace bw
