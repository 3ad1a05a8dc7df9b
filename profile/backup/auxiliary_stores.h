#pragma once
// The three auxiliary SQLite stores a backup preserves (provider budget,
// shared nonce, alerts): held by identity while the backup runs, checked for
// their exact schema and copied one after another, each by SQLite's online
// backup within its own time window, into the backup's `databases` folder.
// This system never creates or writes the budget and alert stores.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "profile/backup/backup_manifest.h"
#include "profile/backup/database_snapshot.h"
#include "profile/backup/copy_control.h"

namespace bw {

enum class AuxiliaryFailureKind : std::uint8_t {
  Io,
  Busy,
  Changed,
  SchemaMismatch,
  Failed,
  Cancelled,
  Expired,
  Clock,
  TooLarge,  // needed and allowed
  NoSpace,   // the backup's volume had no room for the copy
};

struct AuxiliaryFailure {
  AuxiliaryFailureKind kind = AuxiliaryFailureKind::Io;
  AuxiliaryStoreRole store = AuxiliaryStoreRole::ProviderBudget;
  std::uint64_t needed = 0;
  std::uint64_t allowed = 0;
  friend bool operator==(const AuxiliaryFailure&, const AuxiliaryFailure&) = default;
};

template <class T>
using AuxiliaryResult = Result<T, AuxiliaryFailure>;
using AuxiliaryStatus = Status<AuxiliaryFailure>;

// The store's file name: "provider-budget.sqlite3", "provider-nonce.sqlite3",
// "alerts.sqlite3".
std::string_view auxiliary_store_file_name(AuxiliaryStoreRole store) noexcept;

// Import mode only: the store file and its side files held for exclusive
// reading, so that no other program writes them while they are copied
// byte for byte.
struct StoreSideFile {
  std::string path;
  std::optional<BoundFile> file;  // absent: the side file did not exist
};
struct StoreSideSet {
  BoundFile database;
  std::vector<StoreSideFile> sides;  // "-wal", "-shm", "-journal"
};

struct StoreFileSet {
  AuxiliaryStoreRole store = AuxiliaryStoreRole::ProviderBudget;
  std::string path;
  BoundDirectory folder;            // the nearest existing ancestor folder
  std::optional<BoundFile> database;  // absent: the store did not exist
  std::uint64_t observed_unix_ms = 0;
  std::optional<StoreSideSet> side;  // import mode, present store
};

// The store file held by identity, or recorded absent below its nearest
// existing folder. With `import`: also the side set (the store of an earlier
// profile, which nothing in this process has open).
AuxiliaryResult<StoreFileSet> bind_store_file_set(AuxiliaryStoreRole store, std::string_view path,
                                                  const Clock& clock, bool import = false);
AuxiliaryStatus recheck_store_file_set(StoreFileSet& set);
// The stores in order; two present stores that are one file: Changed for the later.
AuxiliaryResult<std::vector<StoreFileSet>> bind_auxiliary_stores(std::string_view profile_folder,
                                                                 std::string_view nonce_store_path,
                                                                 const Clock& clock, bool import = false);

// The stop tests of an auxiliary store's copy step: Cancelled or Expired
// for `store` when the control says stop.
AuxiliaryStatus check_copy_deadline(const CopyControl& control, AuxiliaryStoreRole store);

// A connection of an auxiliary store's copy, guarded as every backup
// connection is (progress handler, 100 ms busy time-out, trusted_schema
// off; the guard in `slot`, kept on failure too). A failed setting is
// classified for `store` as a copy step is; the stop control itself is not
// tested here.
AuxiliaryStatus guard_auxiliary_copy_connection(std::optional<BackupConnectionGuard>& slot,
                                                SqliteConnection& connection, const CopyControl& control,
                                                AuxiliaryStoreRole store);

// user_version and application_id 0 and exactly the expected objects.
AuxiliaryStatus verify_auxiliary_schema(SqliteConnection& connection, AuxiliaryStoreRole store,
                                        const CopyControl& control);

struct AuxiliaryBudget {
  std::uint64_t database_bytes = 0;
  std::uint64_t remaining_bytes = 0;
  std::chrono::nanoseconds per_store{};
  std::chrono::nanoseconds remaining_time{};
};

struct AuxiliaryStoreSet {
  std::vector<StoreFileSet> sets;
  BoundDirectory parent;
  BoundDirectory databases;
  std::vector<AuxiliaryEntry> entries;
  std::vector<BoundFile> copies;  // held for exclusive reading
  std::uint64_t bytes = 0;
  bool usable = false;
};

AuxiliaryResult<AuxiliaryStoreSet> snapshot_auxiliary_stores(std::vector<StoreFileSet> sets,
                                                             std::string_view databases_folder,
                                                             const AuxiliaryBudget& budget,
                                                             const CopyControl& control);

// Every set, both folders and every held copy; the first failure clears the
// usable flag for good.
AuxiliaryStatus recheck_auxiliary_file_set(AuxiliaryStoreSet& set);

}  // namespace bw
