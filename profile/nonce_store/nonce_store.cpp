/*
 * Opens the SQLite nonce store on a file whose identity is bound first, and tells whether an open
 * store belongs to a given path, key and recorded binding. Opening runs in a fixed order: path and
 * key checks, folder, file, lock directory, connection, then either initialization or a plain
 * schema check. The bound folder and file stay in the store, and the binding recheck compares the
 * disk with them. Failures of the platform layer become profile errors.
 */
#include "profile/nonce_store/nonce_store.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <utility>

#include "core/util/hex.h"
#include "platform/paths/path_rules.h"
#include "profile/nonce_store/nonce_identity.h"
#include "profile/nonce_store/nonce_schema.h"
#include "profile/sqlite/first_row.h"

namespace bw {

namespace {

Err<ProfileError> platform_failure(PlatformError error) {
  return profile_error(profile_error_of_platform(error));
}

bool names_store_file(std::string_view path) {
  auto name = last_path_name(path);
  return name && *name == kNonceStoreFileName;
}

// Opens before it creates, so an existing file is taken as it is. Creation is tried only after
// NotFound, and without `create` a missing file gives Binding.
ProfileResult<BoundFile> open_or_create_store_file(const std::string& file_path, bool create) {
  auto opened = open_file_shared_read(file_path);
  if (opened) return std::move(opened).value();
  if (opened.error() != PlatformError::NotFound) return platform_failure(opened.error());
  if (!create) return profile_error(ProfileErrorKind::Binding);
  auto created = create_new_file_no_follow(file_path);
  if (created) return std::move(created).value();
  if (created.error() != PlatformError::AlreadyExists) return platform_failure(created.error());
  // Another process created it meanwhile.
  BW_TRY_AS(platform_failure, auto reopened, open_file_shared_read(file_path));
  return reopened;
}

// Without SQLITE_OPEN_CREATE a file that vanished since it was bound makes the open fail instead
// of leaving a new empty database. NOMUTEX means that two threads must not use the connection at
// once.
ProfileResult<SqliteConnection> open_connection(const std::string& resolved_path) {
  BW_TRY(auto connection, SqliteConnection::open(
      resolved_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX));
  BW_TRY_STATUS(connection.set_busy_timeout(kNonceStoreBusyTimeoutMs));
  BW_TRY_STATUS(connection.execute("PRAGMA trusted_schema=0"));
  // EXTRA also syncs the folder once the rollback journal is deleted, so a
  // committed reservation cannot come back after a power loss.
  BW_TRY_STATUS(connection.execute("PRAGMA synchronous=EXTRA"));
  // Asks for the mode and does not change it. In WAL mode no rollback journal is deleted at
  // commit, which the sync setting above counts on, so a mode other than delete is refused.
  BW_TRY(auto mode, pragma_text(connection, "PRAGMA journal_mode"));
  if (mode != "delete") return profile_error(ProfileErrorKind::Unsupported);
  return connection;
}

// The path given at opening and the one built from the bound folder both count, so the store is
// recognized under either spelling.
bool path_test(const NonceStore& store, std::string_view path) {
  if (paths_equal_by_components(path, store.path)) return true;
  auto joined = join_child_name(store.folder.final_path(), kNonceStoreFileName);
  return joined && paths_equal_by_components(path, *joined);
}

bool file_matches_binding(const NonceStore& store, const NonceStoreBinding& binding) {
  return store.file.volume_serial() == binding.database.volume_serial &&
         store.file.file_index() == binding.database.file_index &&
         paths_equal_by_components(store.file.path(), binding.database.resolved_path);
}

}  // namespace

ProfileResult<NonceStore> open_nonce_store(std::string_view path, std::string_view k, bool create,
                                           const NonceStoreServices& services) {
  if (!is_safe_absolute_path(path) || !names_store_file(path)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  if (!k.empty() && !is_digest_text(k)) return profile_error(ProfileErrorKind::Binding);
  auto parent = parent_path(path);
  if (!parent) return profile_error(ProfileErrorKind::Binding);

  BW_TRY_AS(platform_failure, auto folder, bind_directory_path(*parent));
  BW_TRY_AS(platform_failure, auto file_path, join_child_name(folder.final_path(), kNonceStoreFileName));
  BW_TRY(auto file, open_or_create_store_file(file_path, create));
  // The file was opened by its path, not through the folder, so the folder is checked once more in
  // case it was replaced between the two steps.
  BW_TRY_STATUS_AS(platform_failure, recheck_bound_directory(folder));

  std::string lock_path = services.lock_directory;
  if (lock_path.empty()) {
    auto fallback = LockDirectory::default_path();
    if (!fallback) return profile_io();
    lock_path = std::move(fallback).value();
  }
  auto locks = LockDirectory::open(lock_path);
  if (!locks) return profile_io();

  BW_TRY(auto connection, open_connection(file.path()));

  // Must be taken before the initializer below moves `file` away.
  std::string hash = store_path_hash(file.path());
  // Both memos start empty: monotonic deadlines are not in the rows, so the first pass has to
  // derive them.
  NonceStore store{
      std::move(file),
      std::move(folder),
      std::string(k),
      std::string(path),
      std::move(hash),
      std::nullopt,
      std::nullopt,
      services.clock != nullptr ? services.clock : &system_clock(),
      services.random != nullptr ? services.random : &system_random(),
      std::move(locks).value(),
      std::move(connection),
  };
  if (create) {
    BW_TRY_STATUS(initialize_nonce_store(store));
  } else {
    BW_TRY_STATUS(recheck_nonce_store_binding(store));
    BW_TRY_STATUS(verify_nonce_schema(store.connection));
  }
  return store;
}

// The immediate transaction takes the write lock before the tables are counted, so two processes
// cannot both find the file empty and create the table; the later one waits and sees a count above
// 0.
ProfileStatus initialize_nonce_store(NonceStore& store) {
  BW_TRY_STATUS(recheck_nonce_store_binding(store));
  BW_TRY(auto transaction, SqliteTransaction::begin_immediate(store.connection));
  std::int64_t count = 0;
  {
    BW_TRY(auto use, store.connection.statement("SELECT count(*) FROM sqlite_master WHERE name NOT GLOB 'sqlite_*'"));
    BW_TRY_STATUS(use.step_row());
    BW_TRY(auto value, use.int64_column(0));
    count = value;
  }
  if (count == 0) {
    BW_TRY_STATUS(store.connection.execute(kCreateNoncesTableSql));
  }
  // The returned flag is dropped: a store that still lacks the pacing tables passes here, and a
  // reserving pass adds them later.
  BW_TRY_STATUS(verify_nonce_schema(store.connection));
  BW_TRY_STATUS(transaction.commit());
  return recheck_nonce_store_binding(store);
}

ProfileResult<NonceStore> open_nonce_store_for_key(std::string_view path, std::string_view api_key,
                                                   const NonceStoreServices& services) {
  return open_nonce_store(path, credential_key_hash(api_key), true, services);
}

// Opening shows only that a store is at the recorded path; the comparison after it shows that it
// is the recorded file, and another file there gives Binding.
ProfileResult<NonceStore> open_recorded_nonce_store(const NonceStoreBinding& binding,
                                                    std::string_view api_key,
                                                    const NonceStoreServices& services) {
  BW_TRY(auto store, open_nonce_store_for_key(binding.database.resolved_path, api_key, services));
  if (!paths_equal_by_components(store.path, binding.database.resolved_path) || !file_matches_binding(store, binding)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return store;
}

// Checks the held folder, then the held file, then what the folder's entry leads to now. The last
// step matters because SQLite would go on writing to the held file after another one took its
// name.
ProfileStatus recheck_nonce_store_binding(NonceStore& store) {
  BW_TRY_STATUS_AS(platform_failure, recheck_bound_directory(store.folder));
  if (auto file = recheck_bound_file(store.file); !file) {
    // The held descriptor cannot change its kind: Unsafe here means its file
    // was deleted, replaced by another one under the same name.
    if (file.error() == PlatformError::Unsafe) return profile_error(ProfileErrorKind::RecoveryRequired);
    return platform_failure(file.error());
  }
  const std::string name(kNonceStoreFileName);
  // With O_PATH, O_NOFOLLOW opens a symbolic link itself instead of failing, so the identity read
  // below gets the link and not its target.
  UniqueFd entry(::openat(store.folder.handle(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry.valid()) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return profile_error(ProfileErrorKind::Binding);
    return profile_io();
  }
  BW_TRY_AS(platform_failure, auto identity, read_regular_file_identity(entry.get()));
  if (identity.volume_serial != store.file.volume_serial() || identity.file_index != store.file.file_index()) {
    return profile_error(ProfileErrorKind::RecoveryRequired);
  }
  return Ok<ProfileError>();
}

// Every recheck failure becomes Binding, whatever its cause, and the result is validated before it
// is returned.
ProfileResult<NonceStoreBinding> make_nonce_store_binding(std::string_view storage_id, BoundFile& file) {
  if (auto rechecked = recheck_bound_file(file); !rechecked) return profile_error(ProfileErrorKind::Binding);
  NonceStoreBinding binding{std::string(storage_id), file_binding_of(file)};
  BW_TRY_STATUS(validate_nonce_store_binding(binding));
  return binding;
}

ProfileStatus validate_nonce_store_binding(const NonceStoreBinding& binding) {
  if (!is_lower_hex(binding.storage_id, 32) || !is_safe_absolute_path(binding.database.resolved_path) ||
      !names_store_file(binding.database.resolved_path)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return Ok<ProfileError>();
}

bool matches_nonce_store(const NonceStore& store, std::string_view path, std::string_view api_key) {
  return path_test(store, path) && credential_key_hash(api_key) == store.k;
}

// An empty `k` matches only the anonymous handle, whose stored hash is empty.
bool matches_nonce_store_key_hash(const NonceStore& store, std::string_view path, std::string_view k) {
  return path_test(store, path) && k == store.k;
}

bool matches_nonce_store_binding(const NonceStore& store, const NonceStoreBinding& binding,
                                 std::string_view api_key) {
  return path_test(store, binding.database.resolved_path) && file_matches_binding(store, binding) &&
         credential_key_hash(api_key) == store.k;
}

}  // namespace bw
