#pragma once
// The working-set copy of an earlier profile: its customer.sqlite3 and the
// side files beside it, copied within a byte budget and the operation's
// deadline into a new folder, brought into single-file form there, and
// opened as a customer database that stays bound to the source.
//
// Linux has no deny-write share modes, so the source is kept from changing
// during the copy by SQLite itself: a read transaction on a read-only
// connection holds the shared lock of a rollback-journal source while its
// bytes are copied, and a write-ahead-log source is copied through SQLite's
// backup API from such a transaction, so a writer's log is read
// consistently and never checkpointed into the source. Two sources are
// copied byte for byte without a reader: one whose journal still has to be
// rolled back (its writer is gone; the copy rolls it back) and a closed
// write-ahead-log source without log files (a reader would create them; a
// writer that starts meanwhile creates them too, which the recheck finds).
// The copy is checked afterwards (schema, quick check) and rechecked
// against the source on every later use.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "profile/backup/operation_deadline.h"
#include "profile/store/database/customer_database.h"
#include "profile/store/files/made_entries.h"

namespace bw {

inline constexpr std::array<std::string_view, 3> kSideFileSuffixes = {"-wal", "-shm", "-journal"};
inline constexpr std::uint64_t kMaxCopyBudgetBytes = 268'435'456;
inline constexpr std::size_t kCopyStepBytes = 65'536;

struct SideFileEntry {
  std::string path;
  std::optional<BoundFile> file;  // held while the copy lives; none when absent
};

struct CopyWorkingSet {
  BoundFile source;  // the source database, held for reading
  std::array<SideFileEntry, 3> side_files;
  BoundDirectory copy_folder;
  BoundFile copy;  // the copy's customer.sqlite3, held for reading
  std::uint64_t bytes_copied = 0;
};

// The copy opened as a customer database whose file and folder are the
// source's: every recheck proves the source unchanged. The working set is
// released after the database, so that no descriptor of the copy is closed
// while the connection on it holds its lock.
class CopiedProfileStore {
 public:
  CopiedProfileStore(CopyWorkingSet working_set, CustomerDatabase database)
      : working_set_(std::move(working_set)), database_(std::move(database)) {}
  CopiedProfileStore(CopiedProfileStore&&) noexcept = default;

  CopyWorkingSet& working_set() { return working_set_; }
  CustomerDatabase& database() { return database_; }
  // The folder the copy was taken into, as the snapshot made it, for a
  // caller that removes it when what it writes there fails.
  const std::optional<MadeEntry>& made_destination() const { return made_destination_; }
  void note_made_destination(MadeEntry made) { made_destination_ = std::move(made); }

 private:
  CopyWorkingSet working_set_;
  CustomerDatabase database_;
  std::optional<MadeEntry> made_destination_;
};

// Nothing is written in the source folder. `destination_folder` must not
// exist yet (Io); its parent must. Platform for binding failures, InUse
// (Profile) while a writer holds the source, Limit when the copy needs more
// than `byte_budget` bytes, Cancelled or DeadlineExpired when the control
// says stop, Changed when the source moves under the copy. A failure leaves
// the partial destination folder for the caller.
StorageResult<CopiedProfileStore> copy_working_set(std::string_view source_folder,
                                                   std::string_view destination_folder, std::uint64_t byte_budget,
                                                   const OperationDeadline& deadline);

// The source database and every side file as recorded (an existing one
// still bound, an absent one still absent), the copy's folder and file:
// Changed or Platform on a difference.
StorageStatus recheck_working_set(CopyWorkingSet& set);

// The customer database's recheck, then every side file as recorded (an
// existing one still bound, an absent one still absent), the copy's folder
// and file: Changed or Platform on a difference.
StorageStatus recheck_copied_store(CopiedProfileStore& store);

}  // namespace bw
