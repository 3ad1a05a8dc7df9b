/*
 * Pins down which file stands behind a store's path, or that none does, so that a later look can
 * tell whether the answer still holds. Binding finds the nearest existing folder, takes the
 * database through an O_PATH descriptor and, for an import, adds exclusive descriptors of the
 * database and its SQLite side files. The resulting StoreFileSet is what a copy works from and
 * what the rechecks are run on. Two opens are compared by volume serial and file index, not by
 * content.
 */
#include "profile/backup/auxiliary_stores.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/paths/path_rules.h"
#include "profile/backup/auxiliary_steps.h"
#include "profile/backup/backup_stop.h"

// The auxiliary stores held by identity (or recorded absent) while a backup
// or an import runs, and their re-checks.

namespace bw {
namespace {

using auxiliary_steps::fail;
using auxiliary_steps::same_file;

// A live store may be open through SQLite elsewhere in this process, and on
// Linux closing any ordinary descriptor of it would drop that connection's
// POSIX locks. So the store is held and looked up again through O_PATH
// descriptors only, whose close touches no lock.
PlatformResult<BoundFile> hold_store_file(const std::string& path) {
  if (!is_safe_absolute_path(path)) return Err{PlatformError::Unsafe};
  int raw = -1;
  do {
    // With O_PATH, O_NOFOLLOW does not fail on a symbolic link but opens the link itself, so
    // telling a link from a file is left to the identity read below.
    raw = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  // A missing folder (ENOENT) and a plain file in a folder's place (ENOTDIR) both mean that no
  // store is there. Another errno, such as EACCES, must not pass for absence.
  if (raw < 0) return Err{errno == ENOENT || errno == ENOTDIR ? PlatformError::NotFound : PlatformError::Io};
  UniqueFd fd(raw);
  BW_TRY(auto identity, read_regular_file_identity(fd.get()));
  return BoundFile(std::move(fd), identity);
}


// An entry without a file is a recorded absence and holds while opening its path gives NotFound. A
// -wal that turns up later is Changed, since SQLite would read it as part of the store.
AuxiliaryStatus check_store_file_bindings(StoreSideSet& side, AuxiliaryStoreRole store) {
  const auto as_store = [store](PlatformError error) { return fail(error, store); };
  BW_TRY_STATUS_AS(as_store, recheck_bound_file(side.database));
  for (auto& entry : side.sides) {
    auto opened = open_file_shared_read(entry.path);
    if (!entry.file) {
      if (opened) return fail(AuxiliaryFailureKind::Changed, store);
      if (opened.error() != PlatformError::NotFound) return fail(opened.error(), store);
      continue;
    }
    BW_TRY_STATUS_AS(as_store, recheck_bound_file(*entry.file));
    if (!opened) return fail(opened.error(), store);
    if (!same_file(*opened, *entry.file)) return fail(AuxiliaryFailureKind::Changed, store);
  }
  return Ok<AuxiliaryFailure>();
}

}  // namespace

// An absent database is a valid result and leaves `database` and `side` empty. `side` is filled
// for an import of an existing store, and its presence later selects the file copy over the online
// backup.
AuxiliaryResult<StoreFileSet> bind_store_file_set(AuxiliaryStoreRole store, std::string_view path,
                                                  const Clock& clock, bool import) {
  const auto as_store = [store](PlatformError error) { return fail(error, store); };
  auto folder_path = parent_path(path);
  if (!folder_path) return fail(AuxiliaryFailureKind::Changed, store);
  std::optional<BoundDirectory> folder;
  // The store's folder may not exist yet: for /p/a/b/x.sqlite3 with /p/a missing, /p/a/b and /p/a
  // give NotFound and /p is bound.
  for (;;) {
    auto bound = bind_directory_path(*folder_path);
    if (bound) {
      folder = std::move(*bound);
      break;
    }
    if (bound.error() != PlatformError::NotFound) return fail(bound.error(), store);
    folder_path = parent_path(*folder_path);
    if (!folder_path) return fail(AuxiliaryFailureKind::Changed, store);
  }
  std::optional<BoundFile> database;
  if (auto opened = hold_store_file(std::string(path)); opened) {
    database = std::move(*opened);
  } else if (opened.error() != PlatformError::NotFound) {
    return fail(opened.error(), store);
  }
  std::optional<StoreSideSet> side;
  if (import && database) {
    BW_TRY_AS(as_store, auto exclusive, open_file_exclusive_read(path));
    side.emplace(StoreSideSet{std::move(exclusive), {}});
    // Three entries are kept even where a file is missing, because the later check needs the
    // recorded absence.
    for (const std::string_view suffix : {"-wal", "-shm", "-journal"}) {
      StoreSideFile entry{std::string(path) + std::string(suffix), std::nullopt};
      if (auto opened = open_file_exclusive_read(entry.path); opened) {
        entry.file = std::move(*opened);
      } else if (opened.error() != PlatformError::NotFound) {
        return fail(opened.error(), store);
      }
      side->sides.push_back(std::move(entry));
    }
    BW_TRY_STATUS(check_store_file_bindings(*side, store));
    // The path was opened twice; a file swapped in between would leave the set describing two
    // databases.
    if (!same_file(side->database, *database)) return fail(AuxiliaryFailureKind::Changed, store);
  }
  // For an absent store this is the start of the interval reported for its absence.
  auto observed = read_backup_clock(clock);
  if (!observed) return fail(AuxiliaryFailureKind::Io, store);
  return StoreFileSet{store, std::string(path), std::move(*folder), std::move(database), *observed, std::move(side)};
}

// Expects the same answer as at binding: still absent, or still the same file, with the import's
// own descriptor of the database agreeing.
AuxiliaryStatus recheck_store_file_set(StoreFileSet& set) {
  const auto as_store = [&set](PlatformError error) { return fail(error, set.store); };
  BW_TRY_STATUS_AS(as_store, recheck_bound_directory(set.folder));
  auto opened = hold_store_file(set.path);
  if (!set.database) {
    if (opened) return fail(AuxiliaryFailureKind::Changed, set.store);
    if (opened.error() != PlatformError::NotFound) return fail(opened.error(), set.store);
    return Ok<AuxiliaryFailure>();
  }
  BW_TRY_STATUS_AS(as_store, recheck_bound_file(*set.database));
  if (!opened) return fail(opened.error(), set.store);
  if (!same_file(*opened, *set.database)) return fail(AuxiliaryFailureKind::Changed, set.store);
  if (set.side) {
    BW_TRY_STATUS(check_store_file_bindings(*set.side, set.store));
    if (!same_file(set.side->database, *set.database)) return fail(AuxiliaryFailureKind::Changed, set.store);
  }
  return Ok<AuxiliaryFailure>();
}

AuxiliaryResult<std::vector<StoreFileSet>> bind_auxiliary_stores(std::string_view profile_folder,
                                                                 std::string_view nonce_store_path,
                                                                 const Clock& clock, bool import) {
  std::vector<StoreFileSet> sets;
  for (const auto store : {AuxiliaryStoreRole::ProviderBudget, AuxiliaryStoreRole::SharedNonce,
                           AuxiliaryStoreRole::Alerts}) {
    std::string path;
    if (store == AuxiliaryStoreRole::SharedNonce) {
      path = std::string(nonce_store_path);
    } else {
      auto joined = join_child_name(profile_folder, auxiliary_store_file_name(store));
      if (!joined) return fail(AuxiliaryFailureKind::Changed, store);
      path = std::move(*joined);
    }
    BW_TRY(auto set, bind_store_file_set(store, path, clock, import));
    // The nonce path comes from the caller and could lead to another role's file, by name or by
    // hard link. The later role is the one named; absent stores have no identity to compare.
    for (const auto& earlier : sets) {
      if (set.database && earlier.database && same_file(*set.database, *earlier.database)) {
        return fail(AuxiliaryFailureKind::Changed, store);
      }
    }
    sets.push_back(std::move(set));
  }
  return sets;
}

}  // namespace bw
