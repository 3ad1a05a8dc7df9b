#include "profile/backup/auxiliary_stores.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "core/util/utf8.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/backup_file_stream.h"
#include "profile/backup/backup_folders.h"
#include "profile/backup/backup_stop.h"
#include "profile/backup/database_snapshot.h"
#include "profile/nonce_store/nonce_schema.h"
#include "profile/common/durable_files.h"
#include "profile/sqlite/first_row.h"
#include "profile/sqlite/sqlite_error.h"
#include "profile/common/customer_schema.h"

namespace bw {
namespace {

struct ExpectedObject {
  std::string_view type;
  std::string_view name;
  std::string_view sql;
};

constexpr std::array<ExpectedObject, 3> kBudgetObjects{{
    {"table", "clocks",
     "CREATE TABLE clocks(k TEXT PRIMARY KEY,last INTEGER NOT NULL,nonce INTEGER NOT NULL,blocked INTEGER NOT NULL)"},
    {"table", "attempts", "CREATE TABLE attempts(k TEXT NOT NULL,at INTEGER NOT NULL)"},
    {"index", "attempts_key_time", "CREATE INDEX attempts_key_time ON attempts(k,at)"},
}};

constexpr std::array<ExpectedObject, 14> kAlertObjects{{
    {"table", "brackenway_alert_destinations",
     "CREATE TABLE brackenway_alert_destinations(id TEXT PRIMARY KEY,scope TEXT NOT NULL,channel TEXT NOT "
     "NULL,generation INTEGER NOT NULL,consent INTEGER NOT NULL,confirmed INTEGER NOT NULL,canary INTEGER NOT "
     "NULL,mask TEXT NOT NULL,cipher TEXT NOT NULL,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL)"},
    {"index", "brackenway_alert_dest_scope",
     "CREATE INDEX brackenway_alert_dest_scope ON brackenway_alert_destinations(scope,channel)"},
    {"table", "brackenway_alert_rules",
     "CREATE TABLE brackenway_alert_rules(scope TEXT NOT NULL,code TEXT NOT NULL,channel TEXT NOT NULL,revision "
     "INTEGER NOT NULL,enabled INTEGER NOT NULL,cooldown INTEGER NOT NULL,quiet_json TEXT NOT NULL,PRIMARY "
     "KEY(scope,code,channel))"},
    {"table", "brackenway_alert_events",
     "CREATE TABLE brackenway_alert_events(scope TEXT NOT NULL,event_id TEXT NOT NULL,code TEXT NOT NULL,rig_id "
     "TEXT NOT NULL,occurred_at INTEGER NOT NULL,body_json TEXT NOT NULL,PRIMARY KEY(scope,event_id))"},
    {"trigger", "brackenway_alert_events_immutable",
     "CREATE TRIGGER brackenway_alert_events_immutable BEFORE UPDATE ON brackenway_alert_events BEGIN SELECT "
     "RAISE(ABORT,'immutable alert event');END"},
    {"table", "brackenway_alert_deliveries",
     "CREATE TABLE brackenway_alert_deliveries(id TEXT PRIMARY KEY,scope TEXT NOT NULL,event_id TEXT NOT "
     "NULL,destination_id TEXT NOT NULL,destination_generation INTEGER NOT NULL,rule_revision INTEGER NOT "
     "NULL,is_test INTEGER NOT NULL,state TEXT NOT NULL,attempts INTEGER NOT NULL,due_at INTEGER NOT "
     "NULL,expires_at INTEGER NOT NULL,lease_until INTEGER NOT NULL,lease_token TEXT NOT NULL,last_code TEXT NOT "
     "NULL,created_at INTEGER NOT "
     "NULL,UNIQUE(scope,event_id,destination_id,destination_generation,rule_revision))"},
    {"index", "brackenway_alert_due", "CREATE INDEX brackenway_alert_due ON brackenway_alert_deliveries(state,due_at)"},
    {"table", "brackenway_alert_attempts",
     "CREATE TABLE brackenway_alert_attempts(id TEXT PRIMARY KEY,delivery_id TEXT NOT NULL,attempt INTEGER NOT "
     "NULL,outcome TEXT NOT NULL,provider_status INTEGER NOT NULL,retry_after INTEGER NOT NULL,created_at INTEGER "
     "NOT NULL)"},
    {"table", "brackenway_alert_incidents",
     "CREATE TABLE brackenway_alert_incidents(scope TEXT NOT NULL,subject TEXT NOT NULL,code TEXT NOT "
     "NULL,state_json TEXT NOT NULL,sequence INTEGER NOT NULL,updated_at INTEGER NOT NULL,PRIMARY "
     "KEY(scope,subject,code))"},
    {"table", "brackenway_alert_clock",
     "CREATE TABLE brackenway_alert_clock(scope TEXT PRIMARY KEY,last_clock INTEGER NOT NULL)"},
    {"table", "brackenway_alert_rental_baseline",
     "CREATE TABLE brackenway_alert_rental_baseline(scope TEXT PRIMARY KEY,ready INTEGER NOT NULL,updated_at "
     "INTEGER NOT NULL)"},
    {"table", "brackenway_alert_rentals",
     "CREATE TABLE brackenway_alert_rentals(scope TEXT NOT NULL,rental_id TEXT NOT NULL,rig_id TEXT NOT "
     "NULL,state TEXT NOT NULL,updated_at INTEGER NOT NULL,PRIMARY KEY(scope,rental_id))"},
    {"table", "brackenway_alert_counters",
     "CREATE TABLE brackenway_alert_counters(scope TEXT NOT NULL,device TEXT NOT NULL,rig_id TEXT NOT "
     "NULL,accepted TEXT NOT NULL,rejected TEXT NOT NULL,observed_at INTEGER NOT NULL,PRIMARY "
     "KEY(scope,device))"},
    {"table", "brackenway_alert_local_preferences",
     "CREATE TABLE brackenway_alert_local_preferences(id INTEGER PRIMARY KEY CHECK(id=1),managed INTEGER NOT "
     "NULL)"},
}};

Err<AuxiliaryFailure> fail(AuxiliaryFailureKind kind, AuxiliaryStoreRole store) {
  return Err{AuxiliaryFailure{kind, store, 0, 0}};
}

AuxiliaryFailureKind kind_of_platform(PlatformError error) {
  switch (error) {
    case PlatformError::Unsafe:
    case PlatformError::Changed:
    case PlatformError::NotBound: return AuxiliaryFailureKind::Changed;
    case PlatformError::InUse: return AuxiliaryFailureKind::Busy;
    default: return AuxiliaryFailureKind::Io;
  }
}

Err<AuxiliaryFailure> fail(PlatformError error, AuxiliaryStoreRole store) { return fail(kind_of_platform(error), store); }

// Stop tests first, then the step's own outcome.
AuxiliaryStatus classify_step(const CopyControl& control, AuxiliaryStoreRole store, const ProfileStatus& step) {
  if (auto stop = backup_stop(control)) {
    return fail(stop->kind == StorageErrorKind::Cancelled ? AuxiliaryFailureKind::Cancelled
                                                          : AuxiliaryFailureKind::Expired,
                store);
  }
  if (step.ok()) return Ok<AuxiliaryFailure>();
  return fail(step.error().kind == ProfileErrorKind::InUse ? AuxiliaryFailureKind::Busy : AuxiliaryFailureKind::Failed,
              store);
}


template <class T>
AuxiliaryResult<T> classify_value(const CopyControl& control, AuxiliaryStoreRole store, ProfileResult<T> step) {
  if (auto stopped = classify_step(control, store, step.ok() ? Ok<ProfileError>() : ProfileStatus(Err{step.error()}));
      !stopped) {
    return Err{stopped.error()};
  }
  return std::move(step).value();
}

bool same_file(const BoundFile& a, const BoundFile& b) {
  return a.volume_serial() == b.volume_serial() && a.file_index() == b.file_index();
}

// A live store may be open through SQLite elsewhere in this process, and on
// Linux closing any ordinary descriptor of it would drop that connection's
// POSIX locks. So the store is held and looked up again through O_PATH
// descriptors only, whose close touches no lock.
PlatformResult<BoundFile> hold_store_file(const std::string& path) {
  if (!is_safe_absolute_path(path)) return Err{PlatformError::Unsafe};
  int raw = -1;
  do {
    raw = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return Err{errno == ENOENT || errno == ENOTDIR ? PlatformError::NotFound : PlatformError::Io};
  UniqueFd fd(raw);
  auto identity = read_regular_file_identity(fd.get());
  if (!identity) return Err{identity.error()};
  return BoundFile(std::move(fd), *identity);
}

}  // namespace

AuxiliaryStatus check_copy_deadline(const CopyControl& control, AuxiliaryStoreRole store) {
  return classify_step(control, store, Ok<ProfileError>());
}

AuxiliaryStatus guard_auxiliary_copy_connection(std::optional<BackupConnectionGuard>& slot,
                                                SqliteConnection& connection, const CopyControl& control,
                                                AuxiliaryStoreRole store) {
  slot.reset();
  slot.emplace(connection, control);
  const auto failed = [&](ProfileError error) { return classify_step(control, store, Err{error}); };
  if (const int rc = ::sqlite3_busy_timeout(connection.handle(), kBackupBusyTimeoutMs); rc != SQLITE_OK) {
    return failed(classify_sqlite_error(rc));
  }
  if (auto trusted = connection.execute("PRAGMA trusted_schema=0"); !trusted) return failed(trusted.error());
  return Ok<AuxiliaryFailure>();
}

std::string_view auxiliary_store_file_name(AuxiliaryStoreRole store) noexcept {
  switch (store) {
    case AuxiliaryStoreRole::ProviderBudget: return "provider-budget.sqlite3";
    case AuxiliaryStoreRole::SharedNonce: return "provider-nonce.sqlite3";
    case AuxiliaryStoreRole::Alerts: return "alerts.sqlite3";
  }
  return "provider-budget.sqlite3";
}

namespace {

AuxiliaryStatus check_store_file_bindings(StoreSideSet& side, AuxiliaryStoreRole store) {
  if (auto checked = recheck_bound_file(side.database); !checked) return fail(checked.error(), store);
  for (auto& entry : side.sides) {
    auto opened = open_file_shared_read(entry.path);
    if (!entry.file) {
      if (opened) return fail(AuxiliaryFailureKind::Changed, store);
      if (opened.error() != PlatformError::NotFound) return fail(opened.error(), store);
      continue;
    }
    if (auto checked = recheck_bound_file(*entry.file); !checked) return fail(checked.error(), store);
    if (!opened) return fail(opened.error(), store);
    if (!same_file(*opened, *entry.file)) return fail(AuxiliaryFailureKind::Changed, store);
  }
  return Ok<AuxiliaryFailure>();
}

}  // namespace

AuxiliaryResult<StoreFileSet> bind_store_file_set(AuxiliaryStoreRole store, std::string_view path,
                                                  const PacingClock& clock, bool import) {
  auto folder_path = parent_path(path);
  if (!folder_path) return fail(AuxiliaryFailureKind::Changed, store);
  std::optional<BoundDirectory> folder;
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
    auto exclusive = open_file_exclusive_read(path);
    if (!exclusive) return fail(exclusive.error(), store);
    side.emplace(StoreSideSet{std::move(*exclusive), {}});
    for (const std::string_view suffix : {"-wal", "-shm", "-journal"}) {
      StoreSideFile entry{std::string(path) + std::string(suffix), std::nullopt};
      if (auto opened = open_file_exclusive_read(entry.path); opened) {
        entry.file = std::move(*opened);
      } else if (opened.error() != PlatformError::NotFound) {
        return fail(opened.error(), store);
      }
      side->sides.push_back(std::move(entry));
    }
    if (auto checked = check_store_file_bindings(*side, store); !checked) return Err{checked.error()};
    if (!same_file(side->database, *database)) return fail(AuxiliaryFailureKind::Changed, store);
  }
  auto observed = read_backup_clock(clock);
  if (!observed) return fail(AuxiliaryFailureKind::Io, store);
  return StoreFileSet{store, std::string(path), std::move(*folder), std::move(database), *observed, std::move(side)};
}

AuxiliaryStatus recheck_store_file_set(StoreFileSet& set) {
  if (auto checked = recheck_bound_directory(set.folder); !checked) return fail(checked.error(), set.store);
  auto opened = hold_store_file(set.path);
  if (!set.database) {
    if (opened) return fail(AuxiliaryFailureKind::Changed, set.store);
    if (opened.error() != PlatformError::NotFound) return fail(opened.error(), set.store);
    return Ok<AuxiliaryFailure>();
  }
  if (auto checked = recheck_bound_file(*set.database); !checked) return fail(checked.error(), set.store);
  if (!opened) return fail(opened.error(), set.store);
  if (!same_file(*opened, *set.database)) return fail(AuxiliaryFailureKind::Changed, set.store);
  if (set.side) {
    if (auto checked = check_store_file_bindings(*set.side, set.store); !checked) return checked;
    if (!same_file(set.side->database, *set.database)) return fail(AuxiliaryFailureKind::Changed, set.store);
  }
  return Ok<AuxiliaryFailure>();
}

AuxiliaryResult<std::vector<StoreFileSet>> bind_auxiliary_stores(std::string_view profile_folder,
                                                                 std::string_view nonce_store_path,
                                                                 const PacingClock& clock, bool import) {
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
    auto set = bind_store_file_set(store, path, clock, import);
    if (!set) return Err{set.error()};
    for (const auto& earlier : sets) {
      if (set->database && earlier.database && same_file(*set->database, *earlier.database)) {
        return fail(AuxiliaryFailureKind::Changed, store);
      }
    }
    sets.push_back(std::move(*set));
  }
  return sets;
}

AuxiliaryStatus verify_auxiliary_schema(SqliteConnection& connection, AuxiliaryStoreRole store,
                                        const CopyControl& control) {
  for (const std::string_view sql : {"PRAGMA user_version", "PRAGMA application_id"}) {
    auto value = classify_value(control, store, pragma_integer(connection, sql));
    if (!value) return Err{value.error()};
    if (*value != 0) return fail(AuxiliaryFailureKind::SchemaMismatch, store);
  }
  if (store == AuxiliaryStoreRole::SharedNonce) {
    auto checked = verify_nonce_schema(connection);
    if (auto stopped = check_copy_deadline(control, store); !stopped) return stopped;
    if (!checked) return fail(AuxiliaryFailureKind::SchemaMismatch, store);
    return Ok<AuxiliaryFailure>();
  }
  const std::span<const ExpectedObject> expected =
      store == AuxiliaryStoreRole::ProviderBudget ? std::span<const ExpectedObject>(kBudgetObjects)
                                                  : std::span<const ExpectedObject>(kAlertObjects);
  auto use = connection.statement("SELECT type,name,sql FROM sqlite_schema WHERE name NOT GLOB 'sqlite_*' ORDER BY name");
  if (!use) return classify_step(control, store, Err{use.error()});
  std::size_t rows = 0;
  for (;;) {
    auto row = use->step();
    if (auto stopped = classify_step(control, store, row.ok() ? Ok<ProfileError>() : ProfileStatus(Err{row.error()}));
        !stopped) {
      return stopped;
    }
    if (!*row) break;
    ++rows;
    auto type = use->text_column(0);
    auto name = use->text_column(1);
    auto sql = use->text_column(2);
    if (!type || !name || !sql) return fail(AuxiliaryFailureKind::SchemaMismatch, store);
    const ExpectedObject* match = nullptr;
    for (const auto& object : expected) {
      if (object.type == *type && object.name == *name) match = &object;
    }
    if (match == nullptr) return fail(AuxiliaryFailureKind::SchemaMismatch, store);
    const auto stored = normalize_schema_sql(*sql);
    const auto wanted = normalize_schema_sql(match->sql);
    if (!stored || !wanted || *stored != *wanted) return fail(AuxiliaryFailureKind::SchemaMismatch, store);
  }
  if (rows != expected.size()) return fail(AuxiliaryFailureKind::SchemaMismatch, store);
  return Ok<AuxiliaryFailure>();
}

namespace {

struct BackupFinish {
  void operator()(sqlite3_backup* backup) const noexcept { (void)sqlite3_backup_finish(backup); }
};

struct StoreCopy {
  StoreSnapshotCoverage coverage;
  BoundFile copy;
};

AuxiliaryStatus close_classified(SqliteConnection& connection, AuxiliaryStoreRole store, const CopyControl& control) {
  return classify_step(control, store, connection.close_checked());
}

AuxiliaryStatus check_copy(const std::string& path, AuxiliaryStoreRole store, const CopyControl& control) {
  auto opened = SqliteConnection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
  if (!opened) return classify_step(control, store, Err{opened.error()});
  SqliteConnection copy = std::move(*opened);
  {
    std::optional<BackupConnectionGuard> guard;
    if (auto guarded = guard_auxiliary_copy_connection(guard, copy, control, store); !guarded) return guarded;
    if (auto schema = verify_auxiliary_schema(copy, store, control); !schema) return schema;
    auto quick = classify_value(control, store, pragma_text(copy, "PRAGMA quick_check"));
    if (!quick) return Err{quick.error()};
    if (*quick != "ok") return fail(AuxiliaryFailureKind::Failed, store);
  }
  return close_classified(copy, store, control);
}

// The online backup of a live store (the migration form).
AuxiliaryFailure failure_of_copy(const StorageError& error, AuxiliaryStoreRole store) {
  switch (error.kind) {
    case StorageErrorKind::Cancelled: return {AuxiliaryFailureKind::Cancelled, store, 0, 0};
    case StorageErrorKind::DeadlineExpired: return {AuxiliaryFailureKind::Expired, store, 0, 0};
    case StorageErrorKind::Limit: return {AuxiliaryFailureKind::TooLarge, store, error.needed, error.allowed};
    case StorageErrorKind::Platform: return {kind_of_platform(error.platform), store, 0, 0};
    default: return {AuxiliaryFailureKind::Io, store, 0, 0};
  }
}

// The held files copied byte for byte, then the copy made self-contained:
// its log folded in and its journal mode DELETE. Gives the store's mode.
AuxiliaryResult<std::string> copy_held_store(StoreFileSet& set, const std::string& destination,
                                             std::uint64_t byte_limit, const CopyControl& control) {
  const AuxiliaryStoreRole store = set.store;
  if (auto stopped = check_copy_deadline(control, store); !stopped) return Err{stopped.error()};
  if (auto checked = recheck_store_file_set(set); !checked) return Err{checked.error()};
  auto copied = copy_held_file_bounded(set.side->database, destination, byte_limit, control);
  if (!copied) return Err{failure_of_copy(copied.error(), store)};
  std::uint64_t total = *copied;
  for (auto& side : set.side->sides) {
    if (!side.file) continue;
    const std::string suffix = side.path.substr(set.path.size());
    if (suffix != "-wal" && suffix != "-shm" && suffix != "-journal") return fail(AuxiliaryFailureKind::Changed, store);
    auto more = copy_held_file_bounded(*side.file, destination + suffix, byte_limit - total, control);
    if (!more) return Err{failure_of_copy(more.error(), store)};
    if (*more > UINT64_MAX - total) return Err{AuxiliaryFailure{AuxiliaryFailureKind::TooLarge, store, UINT64_MAX, byte_limit}};
    total += *more;
  }
  auto opened = SqliteConnection::open(destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
  if (!opened) return Err{classify_step(control, store, Err{opened.error()}).error()};
  SqliteConnection copy = std::move(*opened);
  std::string journal;
  {
    std::optional<BackupConnectionGuard> guard;
    if (auto guarded = guard_auxiliary_copy_connection(guard, copy, control, store); !guarded) {
      return Err{guarded.error()};
    }
    if (auto sync = classify_step(control, store, copy.execute("PRAGMA synchronous=FULL")); !sync) return Err{sync.error()};
    auto mode = classify_value(control, store, pragma_text(copy, "PRAGMA journal_mode"));
    if (!mode) return Err{mode.error()};
    if (*mode != "wal" && *mode != "delete") return fail(AuxiliaryFailureKind::SchemaMismatch, store);
    journal = *mode;
    if (auto schema = verify_auxiliary_schema(copy, store, control); !schema) return Err{schema.error()};
    auto quick = classify_value(control, store, pragma_text(copy, "PRAGMA quick_check"));
    if (!quick) return Err{quick.error()};
    if (*quick != "ok") return fail(AuxiliaryFailureKind::Failed, store);
    auto pages = classify_value(control, store, pragma_integer(copy, "PRAGMA page_count"));
    auto size = classify_value(control, store, pragma_integer(copy, "PRAGMA page_size"));
    if (!pages) return Err{pages.error()};
    if (!size) return Err{size.error()};
    const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(*pages, 0));
    const auto page = static_cast<std::uint64_t>(std::max<std::int64_t>(*size, 1));
    if (count != 0 && page > UINT64_MAX / count) {
      return Err{AuxiliaryFailure{AuxiliaryFailureKind::TooLarge, store, UINT64_MAX, byte_limit}};
    }
    if (count * page > byte_limit) return Err{AuxiliaryFailure{AuxiliaryFailureKind::TooLarge, store, count * page, byte_limit}};
    if (journal == "wal") {
      auto use = copy.statement("PRAGMA wal_checkpoint(TRUNCATE)");
      if (!use) return Err{classify_step(control, store, Err{use.error()}).error()};
      if (auto row = use->step_row(); !row) return Err{classify_step(control, store, Err{row.error()}).error()};
      auto busy = use->int64_column(0);
      auto log = use->int64_column(1);
      auto done = use->int64_column(2);
      if (!busy || !log || !done || *busy != 0 || *log != *done) return fail(AuxiliaryFailureKind::Busy, store);
    }
    auto deleted = classify_value(control, store, pragma_text(copy, "PRAGMA journal_mode=DELETE"));
    if (!deleted) return Err{deleted.error()};
    if (*deleted != "delete") return fail(AuxiliaryFailureKind::Failed, store);
  }
  if (auto closed = close_classified(copy, store, control); !closed) return Err{closed.error()};
  return journal;
}

AuxiliaryResult<StoreCopy> snapshot_auxiliary_store(StoreFileSet& set, const std::string& destination,
                                                    std::uint64_t byte_limit, const CopyControl& control) {
  const AuxiliaryStoreRole store = set.store;
  auto start = read_backup_clock(control_clock(control));
  if (!start) return fail(AuxiliaryFailureKind::Io, store);
  if (!set.database) return fail(AuxiliaryFailureKind::Changed, store);
  std::string source_journal;
  if (set.side) {
    auto journal = copy_held_store(set, destination, byte_limit, control);
    if (!journal) return Err{journal.error()};
    source_journal = std::move(*journal);
  } else {
    auto opened = SqliteConnection::open(set.path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
    if (!opened) return Err{classify_step(control, store, Err{opened.error()}).error()};
    SqliteConnection source = std::move(*opened);
    std::optional<BackupConnectionGuard> source_guard;
    if (auto guarded = guard_auxiliary_copy_connection(source_guard, source, control, store); !guarded) {
      return Err{guarded.error()};
    }
    if (auto begun = classify_step(control, store, source.execute("BEGIN")); !begun) return Err{begun.error()};
    if (auto schema = verify_auxiliary_schema(source, store, control); !schema) return Err{schema.error()};
    auto journal = classify_value(control, store, pragma_text(source, "PRAGMA journal_mode"));
    if (!journal) return Err{journal.error()};
    if (*journal != "wal" && *journal != "delete") return fail(AuxiliaryFailureKind::SchemaMismatch, store);
    source_journal = *journal;
    auto pages = classify_value(control, store, pragma_integer(source, "PRAGMA page_count"));
    if (!pages) return Err{pages.error()};
    auto page_size = classify_value(control, store, pragma_integer(source, "PRAGMA page_size"));
    if (!page_size) return Err{page_size.error()};
    if (*pages < 0 || *page_size <= 0) return fail(AuxiliaryFailureKind::Failed, store);
    const auto count = static_cast<std::uint64_t>(*pages);
    const auto size = static_cast<std::uint64_t>(*page_size);
    if (count != 0 && size > UINT64_MAX / count) {
      return Err{AuxiliaryFailure{AuxiliaryFailureKind::TooLarge, store, UINT64_MAX, byte_limit}};
    }
    if (count * size > byte_limit) {
      return Err{AuxiliaryFailure{AuxiliaryFailureKind::TooLarge, store, count * size, byte_limit}};
    }
    if (!write_new_file_durably(destination, {})) return fail(AuxiliaryFailureKind::Io, store);
    auto copy_opened =
        SqliteConnection::open(destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
    if (!copy_opened) return Err{classify_step(control, store, Err{copy_opened.error()}).error()};
    SqliteConnection copy = std::move(*copy_opened);
    {
      std::optional<BackupConnectionGuard> copy_guard;
      if (auto guarded = guard_auxiliary_copy_connection(copy_guard, copy, control, store); !guarded) {
        return Err{guarded.error()};
      }
      if (auto sync = classify_step(control, store, copy.execute("PRAGMA main.synchronous=FULL")); !sync) {
        return Err{sync.error()};
      }
      sqlite3_backup* raw = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
      if (raw == nullptr) return fail(AuxiliaryFailureKind::Failed, store);
      std::unique_ptr<sqlite3_backup, BackupFinish> backup(raw);
      const std::uint64_t page_cap = byte_limit / size;
      for (;;) {
        if (auto stopped = check_copy_deadline(control, store); !stopped) return Err{stopped.error()};
        const int rc = sqlite3_backup_step(backup.get(), kBackupPagesPerStep);
        if (rc != SQLITE_OK && rc != SQLITE_DONE) {
          return Err{classify_step(control, store, Err{classify_sqlite_error(rc)}).error()};
        }
        // The cap the copy may not pass, checked against the pages still to come.
        if (static_cast<std::uint64_t>(sqlite3_backup_pagecount(backup.get())) > page_cap) {
          return Err{AuxiliaryFailure{AuxiliaryFailureKind::TooLarge, store,
                                      static_cast<std::uint64_t>(sqlite3_backup_pagecount(backup.get())) * size,
                                      byte_limit}};
        }
        if (rc == SQLITE_DONE) break;
      }
      if (const int rc = sqlite3_backup_finish(backup.release()); rc != SQLITE_OK) {
        return Err{classify_step(control, store, Err{classify_sqlite_error(rc)}).error()};
      }
      if (auto rolled = classify_step(control, store, source.execute("ROLLBACK")); !rolled) return Err{rolled.error()};
      auto mode = classify_value(control, store, pragma_text(copy, "PRAGMA journal_mode=DELETE"));
      if (!mode) return Err{mode.error()};
      if (*mode != "delete") return fail(AuxiliaryFailureKind::Failed, store);
    }
    if (auto closed = close_classified(copy, store, control); !closed) return Err{closed.error()};
  }
  // Common end: flush, hold, verify, hash, recheck.
  {
    int raw = -1;
    do {
      raw = ::open(destination.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return fail(AuxiliaryFailureKind::Io, store);
    UniqueFd file(raw);
    if (::fsync(file.get()) != 0 || !file.close()) return fail(AuxiliaryFailureKind::Io, store);
  }
  auto held = open_file_exclusive_read(destination);
  if (!held) return fail(held.error(), store);
  if (auto checked = check_copy(destination, store, control); !checked) return Err{checked.error()};
  auto digest = hash_backup_file_bounded(destination, UINT64_MAX, control);
  if (!digest) {
    if (digest.error().kind == StorageErrorKind::Cancelled) return fail(AuxiliaryFailureKind::Cancelled, store);
    if (digest.error().kind == StorageErrorKind::DeadlineExpired) return fail(AuxiliaryFailureKind::Expired, store);
    return fail(AuxiliaryFailureKind::Io, store);
  }
  if (auto stopped = check_copy_deadline(control, store); !stopped) return Err{stopped.error()};
  if (digest->bytes > byte_limit) {
    return Err{AuxiliaryFailure{AuxiliaryFailureKind::TooLarge, store, digest->bytes, byte_limit}};
  }
  if (auto checked = recheck_bound_file(*held); !checked) return fail(checked.error(), store);
  if (auto checked = recheck_store_file_set(set); !checked) return Err{checked.error()};
  auto end = read_backup_clock(control_clock(control));
  if (!end) return fail(AuxiliaryFailureKind::Io, store);
  StoreSnapshotCoverage coverage{file_binding_of(*set.database),
                                 file_binding_of(*held),
                                 std::string(auxiliary_store_file_name(store)),
                                 digest->bytes,
                                 digest->sha256,
                                 source_journal,
                                 "delete",
                                 true,
                                 true,
                                 {*start, *end}};
  return StoreCopy{std::move(coverage), std::move(*held)};
}

}  // namespace

AuxiliaryResult<AuxiliaryStoreSet> snapshot_auxiliary_stores(std::vector<StoreFileSet> sets,
                                                             std::string_view databases_folder,
                                                             const AuxiliaryBudget& budget,
                                                             const CopyControl& outer) {
  constexpr auto kFirst = AuxiliaryStoreRole::ProviderBudget;
  if (budget.database_bytes == 0 || budget.remaining_bytes == 0 || budget.per_store.count() <= 0 ||
      budget.remaining_time.count() <= 0) {
    return fail(AuxiliaryFailureKind::Clock, kFirst);
  }
  const PacingClock& clock = control_clock(outer);
  CopyControl control = outer;
  const MonoInstant now = clock.monotonic();
  if (now + budget.remaining_time < control.deadline) control.deadline = now + budget.remaining_time;
  if (auto stopped = check_copy_deadline(control, kFirst); !stopped) return Err{stopped.error()};
  const std::string folder(databases_folder);
  const auto parent_text = parent_path(folder);
  const auto name = last_path_name(folder);
  if (!parent_text || !name) return fail(AuxiliaryFailureKind::Changed, kFirst);
  auto parent = bind_directory_path(*parent_text);
  if (!parent) return fail(parent.error(), kFirst);
  auto path = join_child_name(parent->final_path(), *name);
  if (!path || !create_new_backup_folder(*path)) return fail(AuxiliaryFailureKind::Io, kFirst);
  auto databases = bind_directory_path(*path);
  if (!databases) return fail(databases.error(), kFirst);

  AuxiliaryStoreSet result{std::move(sets), std::move(*parent), std::move(*databases), {}, {}, 0, false};
  for (auto& set : result.sets) {
    if (auto stopped = check_copy_deadline(control, set.store); !stopped) return Err{stopped.error()};
    if (auto checked = recheck_store_file_set(set); !checked) return Err{checked.error()};
    if (!set.database) {
      auto end = read_backup_clock(clock);
      if (!end) return fail(AuxiliaryFailureKind::Io, set.store);
      result.entries.push_back({set.store, AbsentObserved{set.path, {set.observed_unix_ms, *end}}});
      continue;
    }
    CopyControl window = control;
    const MonoInstant store_end = clock.monotonic() + budget.per_store;
    if (store_end < window.deadline) window.deadline = store_end;
    auto destination = join_child_name(result.databases.final_path(), auxiliary_store_file_name(set.store));
    if (!destination) return fail(AuxiliaryFailureKind::Changed, set.store);
    const std::uint64_t room = result.bytes >= budget.remaining_bytes ? 0 : budget.remaining_bytes - result.bytes;
    auto copied = snapshot_auxiliary_store(set, *destination, std::min(budget.database_bytes, room), window);
    if (!copied) return Err{copied.error()};
    result.bytes += copied->coverage.bytes;
    result.entries.push_back({set.store, std::move(copied->coverage)});
    result.copies.push_back(std::move(copied->copy));
  }
  for (auto& set : result.sets) {
    if (auto stopped = check_copy_deadline(control, set.store); !stopped) return Err{stopped.error()};
    if (auto checked = recheck_store_file_set(set); !checked) return Err{checked.error()};
  }
  if (auto checked = recheck_bound_directory(result.parent); !checked) return fail(checked.error(), kFirst);
  if (auto checked = recheck_bound_directory(result.databases); !checked) return fail(checked.error(), kFirst);
  result.usable = true;
  return result;
}

AuxiliaryStatus recheck_auxiliary_file_set(AuxiliaryStoreSet& set) {
  const auto clear = [&](AuxiliaryFailure failure) {
    set.usable = false;
    return Err{failure};
  };
  if (!set.usable) return fail(AuxiliaryFailureKind::Changed, AuxiliaryStoreRole::ProviderBudget);
  for (auto& store : set.sets) {
    if (auto checked = recheck_store_file_set(store); !checked) return clear(checked.error());
  }
  if (auto checked = recheck_bound_directory(set.parent); !checked) {
    return clear(AuxiliaryFailure{kind_of_platform(checked.error()), AuxiliaryStoreRole::ProviderBudget, 0, 0});
  }
  if (auto checked = recheck_bound_directory(set.databases); !checked) {
    return clear(AuxiliaryFailure{kind_of_platform(checked.error()), AuxiliaryStoreRole::ProviderBudget, 0, 0});
  }
  for (auto& copy : set.copies) {
    if (auto checked = recheck_bound_file(copy); !checked) {
      return clear(AuxiliaryFailure{kind_of_platform(checked.error()), AuxiliaryStoreRole::ProviderBudget, 0, 0});
    }
  }
  return Ok<AuxiliaryFailure>();
}

}  // namespace bw
