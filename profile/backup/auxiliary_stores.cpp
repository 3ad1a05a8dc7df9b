/*
 * Turns bound stores into copies in a new databases folder, with a record of what was copied and
 * when. A store with import descriptors is copied file by file and its log folded in afterwards; a
 * live one goes through SQLite's online backup. Both ways meet in a common end that flushes the
 * copy, holds it, checks and hashes it, and looks at the source again. The byte budget shrinks
 * from store to store under one overall deadline, and the set becomes usable after the last
 * recheck. A later recheck that fails makes the set unusable for good.
 */
#include "profile/backup/auxiliary_stores.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/util/saturating.h"
#include "platform/files/early_writeback.h"
#include "platform/paths/errno_kind.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/auxiliary_steps.h"
#include "profile/backup/backup_file_stream.h"
#include "profile/backup/backup_folders.h"
#include "profile/backup/backup_stop.h"
#include "profile/sqlite/first_row.h"
#include "profile/sqlite/sqlite_backup.h"
#include "profile/store/files/durable_files.h"

// The copies of the auxiliary stores into a backup's databases folder: each
// one made self-contained, checked, flushed, hashed and held.

namespace bw {
namespace {

using auxiliary_steps::classify_step;
using auxiliary_steps::classify_value;
using auxiliary_steps::fail;
using auxiliary_steps::kind_of_platform;

// The two parts go separate ways: the coverage into the set's entries, the held file into its
// copies.
struct StoreCopy {
  StoreSnapshotCoverage coverage;
  BoundFile copy;
};

// Closing can fail like another step, so its result is classified and not dropped. Callers let the
// connection's guard go first.
AuxiliaryStatus close_classified(SqliteConnection& connection, AuxiliaryStoreRole store, const CopyControl& control) {
  return classify_step(control, store, connection.close_checked());
}

// Opens the finished copy afresh and read-only, so that what is tested is the file as a later
// reader finds it, not the state of the connection that wrote it.
AuxiliaryStatus check_copy(const std::string& path, AuxiliaryStoreRole store, const CopyControl& control) {
  auto opened = SqliteConnection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
  if (!opened) return classify_step(control, store, Err{opened.error()});
  SqliteConnection copy = std::move(*opened);
  {
    std::optional<BackupConnectionGuard> guard;
    BW_TRY_STATUS(guard_auxiliary_copy_connection(guard, copy, control, store));
    BW_TRY_STATUS(verify_auxiliary_schema(copy, store, control));
    // quick_check answers with the single row "ok" for a sound database and with descriptions of
    // the damage otherwise. It skips the comparison of indexes with their tables that
    // integrity_check makes.
    BW_TRY(auto&& quick, classify_value(control, store, pragma_text(copy, "PRAGMA quick_check")));
    if (quick != "ok") return fail(AuxiliaryFailureKind::Failed, store);
  }
  return close_classified(copy, store, control);
}

// Limit is the one kind whose sizes are carried over. A full disk can arrive in two ways, as a
// platform error mapped by kind_of_platform or as a storage error recognised by is_disk_full.
AuxiliaryFailure failure_of_copy(const StorageError& error, AuxiliaryStoreRole store) {
  switch (error.kind) {
    case StorageErrorKind::Cancelled: return {AuxiliaryFailureKind::Cancelled, store, 0, 0};
    case StorageErrorKind::DeadlineExpired: return {AuxiliaryFailureKind::Expired, store, 0, 0};
    case StorageErrorKind::Limit: return {AuxiliaryFailureKind::TooLarge, store, error.needed, error.allowed};
    case StorageErrorKind::Platform: return {kind_of_platform(error.platform), store, 0, 0};
    default:
      if (is_disk_full(error)) return {AuxiliaryFailureKind::NoSpace, store, 0, 0};
      return {AuxiliaryFailureKind::Io, store, 0, 0};
  }
}

// The held files copied byte for byte, then the copy made self-contained:
// its log folded in and its journal mode DELETE. Gives the store's mode.
AuxiliaryResult<std::string> copy_held_store(StoreFileSet& set, const std::string& destination,
                                             std::uint64_t byte_limit, const CopyControl& control) {
  const AuxiliaryStoreRole store = set.store;
  const auto as_store = [store](const StorageError& error) { return failure_of_copy(error, store); };
  BW_TRY_STATUS(check_copy_deadline(control, store));
  // The descriptors are read below, so this ties them to the store's path once more just before
  // the first byte.
  BW_TRY_STATUS(recheck_store_file_set(set));
  BW_TRY_AS(as_store, std::uint64_t total,
            copy_held_file_bounded(set.side->database, destination, byte_limit, control));
  for (auto& side : set.side->sides) {
    if (!side.file) continue;
    // SQLite finds a log by the database's name plus a suffix. The side file must therefore sit
    // beside the copy under the matching name, or its transactions would be missing from the copy.
    const std::string suffix = side.path.substr(set.path.size());
    if (suffix != "-wal" && suffix != "-shm" && suffix != "-journal") return fail(AuxiliaryFailureKind::Changed, store);
    // One limit covers the database and its side files together. With a limit of 100 and a
    // database of 60, the -wal may take 40; if it takes 30, the next file is left with 10.
    BW_TRY_AS(as_store, const std::uint64_t more,
              copy_held_file_bounded(*side.file, destination + suffix, byte_limit - total, control));
    if (more > UINT64_MAX - total)
      return Err{AuxiliaryFailure{AuxiliaryFailureKind::TooLarge, store, UINT64_MAX, byte_limit}};
    total += more;
  }
  // Write access is needed because SQLite may have to recover the log or roll back a journal left
  // in the copy, and because the journal mode is changed below.
  auto opened = SqliteConnection::open(destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
  if (!opened) return Err{classify_step(control, store, Err{opened.error()}).error()};
  SqliteConnection copy = std::move(*opened);
  std::string journal;
  {
    std::optional<BackupConnectionGuard> guard;
    BW_TRY_STATUS(guard_auxiliary_copy_connection(guard, copy, control, store));
    BW_TRY_STATUS(classify_step(control, store, copy.execute("PRAGMA synchronous=FULL")));
    BW_TRY(auto&& mode, classify_value(control, store, pragma_text(copy, "PRAGMA journal_mode")));
    // WAL is recorded in the database file itself, while a store in another mode opens with the
    // connection's default, normally delete. An unexpected answer is refused before the copy is
    // changed.
    if (mode != "wal" && mode != "delete") return fail(AuxiliaryFailureKind::SchemaMismatch, store);
    journal = mode;
    BW_TRY_STATUS(verify_auxiliary_schema(copy, store, control));
    BW_TRY(auto&& quick, classify_value(control, store, pragma_text(copy, "PRAGMA quick_check")));
    if (quick != "ok") return fail(AuxiliaryFailureKind::Failed, store);
    BW_TRY(const std::int64_t pages, classify_value(control, store, pragma_integer(copy, "PRAGMA page_count")));
    BW_TRY(const std::int64_t size, classify_value(control, store, pragma_integer(copy, "PRAGMA page_size")));
    const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(pages, 0));
    const auto page = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 1));
    // Dividing first keeps the product below from wrapping round to a small number that would pass
    // the limit. The clamps above turn a negative page count into 0 and a page size below 1 into
    // 1.
    if (count != 0 && page > UINT64_MAX / count) {
      return Err{AuxiliaryFailure{AuxiliaryFailureKind::TooLarge, store, UINT64_MAX, byte_limit}};
    }
    // Pages still in the log count as well, so the copy is measured as it will be after folding:
    // 2560 pages of 4096 bytes are 10485760 bytes and fail a limit of 10000000.
    if (count * page > byte_limit) return Err{AuxiliaryFailure{AuxiliaryFailureKind::TooLarge, store, count * page, byte_limit}};
    if (journal == "wal") {
      auto use = copy.statement("PRAGMA wal_checkpoint(TRUNCATE)");
      if (!use) return Err{classify_step(control, store, Err{use.error()}).error()};
      if (auto row = use->step_row(); !row) return Err{classify_step(control, store, Err{row.error()}).error()};
      auto busy = use->int64_column(0);
      auto log = use->int64_column(1);
      auto done = use->int64_column(2);
      // The row holds a busy flag, the frames in the log and the frames moved into the database. A
      // complete TRUNCATE gives 0, 0, 0; unequal counts mean that part of the log was left behind.
      if (!busy || !log || !done || *busy != 0 || *log != *done) return fail(AuxiliaryFailureKind::Busy, store);
    }
    BW_TRY(auto&& deleted, classify_value(control, store, pragma_text(copy, "PRAGMA journal_mode=DELETE")));
    if (deleted != "delete") return fail(AuxiliaryFailureKind::Failed, store);
  }
  BW_TRY_STATUS(close_classified(copy, store, control));
  return journal;
}

// The online backup of a live store (the migration form), read inside one
// transaction of the source. Gives the store's journal mode.
AuxiliaryResult<std::string> copy_live_store(StoreFileSet& set, const std::string& destination,
                                             std::uint64_t byte_limit, const CopyControl& control) {
  const AuxiliaryStoreRole store = set.store;
  std::string source_journal;
  // SQLite opens the store by path and not through the held descriptor. The rechecks before and
  // after the copy are what tie that path to the bound file.
  auto opened = SqliteConnection::open(set.path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
  if (!opened) return Err{classify_step(control, store, Err{opened.error()}).error()};
  SqliteConnection source = std::move(*opened);
  std::optional<BackupConnectionGuard> source_guard;
  BW_TRY_STATUS(guard_auxiliary_copy_connection(source_guard, source, control, store));
  // A plain BEGIN takes no lock yet; the first read, in the schema check, fixes the version seen.
  // The schema, the sizes and the backup's pages then belong to the same state even if others
  // write to a WAL store meanwhile.
  BW_TRY_STATUS(classify_step(control, store, source.execute("BEGIN")));
  BW_TRY_STATUS(verify_auxiliary_schema(source, store, control));
  BW_TRY(auto&& journal, classify_value(control, store, pragma_text(source, "PRAGMA journal_mode")));
  if (journal != "wal" && journal != "delete") return fail(AuxiliaryFailureKind::SchemaMismatch, store);
  source_journal = journal;
  BW_TRY(auto&& pages, classify_value(control, store, pragma_integer(source, "PRAGMA page_count")));
  BW_TRY(auto&& page_size, classify_value(control, store, pragma_integer(source, "PRAGMA page_size")));
  // A page size of 0 must stop here, because the page cap below divides by it.
  if (pages < 0 || page_size <= 0) return fail(AuxiliaryFailureKind::Failed, store);
  const auto count = static_cast<std::uint64_t>(pages);
  const auto size = static_cast<std::uint64_t>(page_size);
  if (count != 0 && size > UINT64_MAX / count) {
    return Err{AuxiliaryFailure{AuxiliaryFailureKind::TooLarge, store, UINT64_MAX, byte_limit}};
  }
  if (count * size > byte_limit) {
    return Err{AuxiliaryFailure{AuxiliaryFailureKind::TooLarge, store, count * size, byte_limit}};
  }
  // The copy's connection is opened without SQLITE_OPEN_CREATE, so the file has to exist. An empty
  // file is a valid empty database to SQLite.
  if (auto made = write_new_file_durably(destination, {}); !made) {
    return fail(made.error().kind == ProfileErrorKind::DiskFull ? AuxiliaryFailureKind::NoSpace
                                                                : AuxiliaryFailureKind::Io,
                store);
  }
  // Opened before the copy's connection and closed after it (see
  // open_writeback_handle): the copy's write-back starts as it grows.
  const UniqueFd writeback = open_writeback_handle(destination);
  auto copy_opened =
      SqliteConnection::open(destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
  if (!copy_opened) return Err{classify_step(control, store, Err{copy_opened.error()}).error()};
  SqliteConnection copy = std::move(*copy_opened);
  {
    std::optional<BackupConnectionGuard> copy_guard;
    BW_TRY_STATUS(guard_auxiliary_copy_connection(copy_guard, copy, control, store));
    BW_TRY_STATUS(classify_step(control, store, copy.execute("PRAGMA main.synchronous=FULL")));
    auto backup = SqliteBackup::start(copy, source);
    if (!backup) return fail(AuxiliaryFailureKind::Failed, store);
    // Rounded down to whole pages: a limit of 10000000 with pages of 4096 bytes gives 2441, and a
    // store of 2442 pages is refused with 10002432 as the size needed.
    const std::uint64_t page_cap = byte_limit / size;
    WritebackPacer pacer(writeback.get(), kWritebackEveryBytes);
    for (;;) {
      BW_TRY_STATUS(check_copy_deadline(control, store));
      // The backup knows its page count after a step, which is why the cap is tested after this
      // call. It is also tested before the loop may end, so a small store copied in one step is
      // covered.
      auto done = backup->step(kBackupPagesPerStep);
      if (!done) return Err{classify_step(control, store, Err{done.error()}).error()};
      // The cap the copy may not pass, checked against the pages still to come.
      if (backup->page_count() > page_cap) {
        return Err{AuxiliaryFailure{AuxiliaryFailureKind::TooLarge, store, backup->page_count() * size, byte_limit}};
      }
      if (*done) break;
      pacer.wrote(static_cast<std::uint64_t>(kBackupPagesPerStep) * size);
    }
    if (auto finished = backup->finish(); !finished) {
      return Err{classify_step(control, store, Err{finished.error()}).error()};
    }
    // The source's transaction ends after the backup has finished; ending it sooner would let the
    // store change between steps.
    BW_TRY_STATUS(classify_step(control, store, source.execute("ROLLBACK")));
    // The backup carries the source's header page over, so the copy of a WAL store would be in WAL
    // mode too and would need side files of its own.
    BW_TRY(auto&& mode, classify_value(control, store, pragma_text(copy, "PRAGMA journal_mode=DELETE")));
    if (mode != "delete") return fail(AuxiliaryFailureKind::Failed, store);
  }
  BW_TRY_STATUS(close_classified(copy, store, control));
  return source_journal;
}

// Expects a store that exists; absent ones are handled by the caller. The clock is read before the
// copy and after the last recheck, so the interval in the coverage encloses the whole work.
AuxiliaryResult<StoreCopy> snapshot_auxiliary_store(StoreFileSet& set, const std::string& destination,
                                                    std::uint64_t byte_limit, const CopyControl& control) {
  const AuxiliaryStoreRole store = set.store;
  const auto as_store = [store](PlatformError error) { return fail(error, store); };
  auto start = read_backup_clock(control_clock(control));
  if (!start) return fail(AuxiliaryFailureKind::Io, store);
  if (!set.database) return fail(AuxiliaryFailureKind::Changed, store);
  BW_TRY(auto&& source_journal, set.side ? copy_held_store(set, destination, byte_limit, control)
                                       : copy_live_store(set, destination, byte_limit, control));
  // Common end: flush, hold, verify, hash, recheck.
  {
    int raw = -1;
    do {
      raw = ::open(destination.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return fail(AuxiliaryFailureKind::Io, store);
    UniqueFd file(raw);
    // fsync works on the file and not on one descriptor, so what SQLite wrote through its own is
    // flushed as well. A failure while closing counts like a failed flush.
    if (::fsync(file.get()) != 0 || !file.close()) {
      return fail(errno_means_no_space(errno) ? AuxiliaryFailureKind::NoSpace : AuxiliaryFailureKind::Io, store);
    }
  }
  // Held before the check and the hash. Both of these go by path, and the recheck further down
  // shows that the path still names this file.
  BW_TRY_AS(as_store, auto held, open_file_exclusive_read(destination));
  BW_TRY_STATUS(check_copy(destination, store, control));
  // Hashed without a size limit so that TooLarge can report the real size, which is compared with
  // the limit just below.
  auto digest = hash_backup_file_bounded(destination, UINT64_MAX, control);
  if (!digest) {
    if (digest.error().kind == StorageErrorKind::Cancelled) return fail(AuxiliaryFailureKind::Cancelled, store);
    if (digest.error().kind == StorageErrorKind::DeadlineExpired) return fail(AuxiliaryFailureKind::Expired, store);
    return fail(AuxiliaryFailureKind::Io, store);
  }
  BW_TRY_STATUS(check_copy_deadline(control, store));
  if (digest->bytes > byte_limit) {
    return Err{AuxiliaryFailure{AuxiliaryFailureKind::TooLarge, store, digest->bytes, byte_limit}};
  }
  BW_TRY_STATUS_AS(as_store, recheck_bound_file(held));
  // The source's identity is proven again after the copy, as the store may have been replaced
  // while it was read.
  BW_TRY_STATUS(recheck_store_file_set(set));
  auto end = read_backup_clock(control_clock(control));
  if (!end) return fail(AuxiliaryFailureKind::Io, store);
  // Filled by position: source before copy, and the source's journal mode before the copy's
  // "delete".
  StoreSnapshotCoverage coverage{file_binding_of(*set.database),
                                 file_binding_of(held),
                                 std::string(auxiliary_store_file_name(store)),
                                 digest->bytes,
                                 digest->sha256,
                                 source_journal,
                                 "delete",
                                 true,
                                 true,
                                 {*start, *end}};
  return StoreCopy{std::move(coverage), std::move(held)};
}

}  // namespace

// Failures that concern no single store are reported under the provider budget, as a failure has
// to name a role.
AuxiliaryResult<AuxiliaryStoreSet> snapshot_auxiliary_stores(std::vector<StoreFileSet> sets,
                                                             std::string_view databases_folder,
                                                             const AuxiliaryBudget& budget,
                                                             const CopyControl& outer) {
  constexpr auto kFirst = AuxiliaryStoreRole::ProviderBudget;
  const auto as_first = [](PlatformError error) { return fail(error, kFirst); };
  // A budget with nothing left is refused before a folder is made, with the kind Clock for bytes
  // as well as for time.
  if (budget.database_bytes == 0 || budget.remaining_bytes == 0 || budget.per_store.count() <= 0 ||
      budget.remaining_time.count() <= 0) {
    return fail(AuxiliaryFailureKind::Clock, kFirst);
  }
  const Clock& clock = control_clock(outer);
  CopyControl control = outer;
  const MonoInstant now = clock.monotonic();
  // The earlier deadline wins: with 60 seconds left outside and 20 in the budget the work gets 20,
  // and with 90 in the budget it keeps the 60.
  if (now + budget.remaining_time < control.deadline) control.deadline = now + budget.remaining_time;
  BW_TRY_STATUS(check_copy_deadline(control, kFirst));
  const std::string folder(databases_folder);
  const auto parent_text = parent_path(folder);
  const auto name = last_path_name(folder);
  if (!parent_text || !name) return fail(AuxiliaryFailureKind::Changed, kFirst);
  BW_TRY_AS(as_first, auto parent, bind_directory_path(*parent_text));
  // Built from the bound parent's final path, so the new folder lies in the directory that is
  // held.
  auto path = join_child_name(parent.final_path(), *name);
  if (!path) return fail(AuxiliaryFailureKind::Io, kFirst);
  if (auto made = create_new_backup_folder(*path); !made) {
    return fail(made.error().kind == ProfileErrorKind::DiskFull ? AuxiliaryFailureKind::NoSpace
                                                                : AuxiliaryFailureKind::Io,
                kFirst);
  }
  BW_TRY_AS(as_first, auto databases, bind_directory_path(*path));

  // `usable` starts out false and an early return drops the whole set, releasing the files held so
  // far.
  AuxiliaryStoreSet result{std::move(sets), std::move(parent), std::move(databases), {}, {}, 0, false};
  for (auto& set : result.sets) {
    BW_TRY_STATUS(check_copy_deadline(control, set.store));
    BW_TRY_STATUS(recheck_store_file_set(set));
    // Absence is a result of its own, with the interval from binding until now in which no store
    // was seen. It adds an entry but no copy, so `entries` and `copies` do not run in parallel.
    if (!set.database) {
      auto end = read_backup_clock(clock);
      if (!end) return fail(AuxiliaryFailureKind::Io, set.store);
      result.entries.push_back({set.store, AbsentObserved{set.path, {set.observed_unix_ms, *end}}});
      continue;
    }
    const CopyControl window = store_copy_control(control, clock, budget.per_store);
    auto destination = join_child_name(result.databases.final_path(), auxiliary_store_file_name(set.store));
    if (!destination) return fail(AuxiliaryFailureKind::Changed, set.store);
    // With 100 bytes remaining and 60 allowed per database, a first copy of 50 leaves the second
    // min(60, 50) = 50; if that takes 30, the third gets 20.
    const std::uint64_t room = saturating_sub(budget.remaining_bytes, result.bytes);
    BW_TRY(auto&& copied, snapshot_auxiliary_store(set, *destination, std::min(budget.database_bytes, room), window));
    result.bytes += copied.coverage.bytes;
    result.entries.push_back({set.store, std::move(copied.coverage)});
    result.copies.push_back(std::move(copied.copy));
  }
  // A store copied early may have been replaced while the later ones were copied, so the sources
  // are checked once more together before the set is declared usable.
  for (auto& set : result.sets) {
    BW_TRY_STATUS(check_copy_deadline(control, set.store));
    BW_TRY_STATUS(recheck_store_file_set(set));
  }
  BW_TRY_STATUS_AS(as_first, recheck_bound_directory(result.parent));
  BW_TRY_STATUS_AS(as_first, recheck_bound_directory(result.databases));
  result.usable = true;
  return result;
}

// Looks again at the sources, both folders and the held copies without reading the copies' content
// here. The first difference ends the check.
AuxiliaryStatus recheck_auxiliary_file_set(AuxiliaryStoreSet& set) {
  // Clearing the flag is part of mapping the error, so a failed recheck cannot return without it.
  // A later call then stops at the first test with Changed, even if the files look right again.
  const auto clear = [&](AuxiliaryFailure failure) {
    set.usable = false;
    return Err{failure};
  };
  if (!set.usable) return fail(AuxiliaryFailureKind::Changed, AuxiliaryStoreRole::ProviderBudget);
  for (auto& store : set.sets) {
    BW_TRY_STATUS_AS(clear, recheck_store_file_set(store));
  }
  if (auto checked = recheck_bound_directory(set.parent); !checked) {
    return clear(AuxiliaryFailure{kind_of_platform(checked.error()), AuxiliaryStoreRole::ProviderBudget, 0, 0});
  }
  if (auto checked = recheck_bound_directory(set.databases); !checked) {
    return clear(AuxiliaryFailure{kind_of_platform(checked.error()), AuxiliaryStoreRole::ProviderBudget, 0, 0});
  }
  // A held copy carries no role, so a difference in one of them is reported under the provider
  // budget whichever store it came from.
  for (auto& copy : set.copies) {
    if (auto checked = recheck_bound_file(copy); !checked) {
      return clear(AuxiliaryFailure{kind_of_platform(checked.error()), AuxiliaryStoreRole::ProviderBudget, 0, 0});
    }
  }
  return Ok<AuxiliaryFailure>();
}

}  // namespace bw
