#include "profile/backup/permitted_backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "core/util/sha.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/backup_errors.h"
#include "profile/backup/backup_file_stream.h"
#include "profile/backup/backup_folders.h"
#include "profile/backup/backup_stop.h"
#include "profile/backup/inventory_scan.h"
#include "profile/journal_archive/archive_segment_name.h"
#include "profile/common/durable_files.h"
#include "profile/common/customer_schema.h"
#include "profile/common/profile_statements.h"
#include "profile/verified_load/verified_profile_load.h"
#include "profile/common/fault_point.h"

namespace bw {
namespace {

constexpr std::array<std::string_view, 10> kProtectedNames = {
    "customer.sqlite3",          "provider-budget.sqlite3", "provider-nonce.sqlite3", "alerts.sqlite3",
    "brackenway-identity.dpapi", "credentials.dpapi",       "credentials.json",       "credential-location.json",
    "local-miners-v1.json",      "shutdown-receipts",
};

bool ascii_case_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

bool bounds_valid(const ManifestBounds& b) {
  return b.total_bytes >= 1 && b.total_bytes <= 1073741824ULL && b.database_bytes >= 1 &&
         b.database_bytes <= 268435456ULL && b.manifest_bytes >= 1 && b.manifest_bytes <= 33554432ULL &&
         b.preparation_ms >= 1 && b.preparation_ms <= 180000 && b.per_store_ms >= 1 && b.per_store_ms <= 30000;
}

bool lower_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

StorageStatus stop_test(const CopyControl& control) {
  if (auto stop = backup_stop(control)) return Err{*stop};
  return Ok<StorageError>();
}

// The inventory limit with its duration cut to the time left.
StorageResult<InventoryLimit> limit_before_deadline(const InventoryLimit& requested, const CopyControl& control) {
  auto bounded = bound_step_timeout(control, inventory_duration(requested));
  if (!bounded) return Err{bounded.error()};
  InventoryLimit limit = requested;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*bounded);
  limit.duration_seconds = seconds;
  limit.duration_nanoseconds = static_cast<std::uint32_t>((*bounded - seconds).count());
  return limit;
}

// Whether `inner` lies below `outer`, and its relative path when it does.
std::optional<std::string> relative_below(std::string_view outer, std::string_view inner) {
  const auto a = split_path(outer);
  const auto b = split_path(inner);
  if (b.names.size() < a.names.size() || !std::equal(a.names.begin(), a.names.end(), b.names.begin())) {
    return std::nullopt;
  }
  std::string relative;
  for (std::size_t i = a.names.size(); i < b.names.size(); ++i) {
    if (!relative.empty()) relative += '/';
    relative.append(b.names[i]);
  }
  return relative;
}

// The manifest as a new file, flushed with its folder. Written in two
// halves so that a crash test can stop between them.
StorageStatus write_manifest_file(const std::string& path, const std::string& bytes) {
  int raw = -1;
  do {
    raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return storage_error(ProfileError{ProfileErrorKind::Io});
  UniqueFd file(raw);
  const auto all = bytes_of(bytes);
  const std::size_t half = all.size() / 2;
  if (half > 0 && !write_all(file.get(), all.first(half))) return storage_error(ProfileError{ProfileErrorKind::Io});
  fault_point("backup.manifest_partial");
  if (!write_all(file.get(), all.subspan(half)) || !flush_handle(file.get()) || !file.close()) {
    return storage_error(ProfileError{ProfileErrorKind::Io});
  }
  const auto parent = parent_path(path);
  if (!parent || !flush_folder(*parent)) return storage_error(ProfileError{ProfileErrorKind::Io});
  return Ok<StorageError>();
}

// The source's schema once more and, when it holds the native profile, the
// profile by its version: version 2 through the full verified load, version
// 1 by the schema check alone (which refuses it beside the automation
// tables), any other version Unsupported.
StorageStatus verify_source_profile(SqliteConnection& db, const IdentityBinding& installation) {
  auto native = verify_customer_schema(db, false);
  if (!native) return storage_error(native.error());
  if (!*native) return Ok<StorageError>();
  auto version = read_profile_schema_version(db);
  if (!version) return storage_error(version.error());
  if (!*version) return storage_error(ProfileError{ProfileErrorKind::Corrupt});
  if (**version == 1) return Ok<StorageError>();
  if (**version != 2) return storage_error(ProfileError{ProfileErrorKind::Unsupported});
  if (auto loaded = load_verified_profile_snapshot(db, installation); !loaded) return storage_error(loaded.error());
  return Ok<StorageError>();
}

struct Identity {
  std::uint32_t volume_serial;
  std::uint64_t file_index;
  friend bool operator==(const Identity&, const Identity&) = default;
};

}  // namespace

bool backup_attempt_id_valid(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

namespace {

// The request's own values: its attempt ids, its bounds and the previous
// attempt it names.
bool request_valid(const PermittedBackupRequest& request) {
  if (!backup_attempt_id_valid(request.attempt_id) || !bounds_valid(request.bounds)) return false;
  if (request.previous_attempt &&
      (!backup_attempt_id_valid(request.previous_attempt->attempt_id) ||
       request.previous_attempt->attempt_id == request.attempt_id ||
       !lower_hex_digest(request.previous_attempt->manifest_sha256))) {
    return false;
  }
  return true;
}

// The roots the inventory skips: the request's archive roots and the backup
// root when it lies inside the profile folder. None may start with a name
// the backup preserves or a sealed segment's name, in any case.
StorageResult<std::vector<std::string>> excluded_roots(const PermittedBackupRequest& request,
                                                       const std::string& profile_path, const std::string& root_path) {
  std::vector<std::string> excluded = request.excluded_archive_roots;
  if (auto inside = relative_below(profile_path, root_path)) {
    if (inside->empty()) return storage_error(StorageErrorKind::InvalidRequest);
    excluded.push_back(*inside);
  }
  for (const auto& root : excluded) {
    const std::string_view first = std::string_view(root).substr(0, root.find('/'));
    for (const auto name : kProtectedNames) {
      if (ascii_case_equal(first, name)) return storage_error(StorageErrorKind::InvalidRequest);
    }
    std::string lowered(first);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    if (parse_archive_segment_name(lowered)) return storage_error(StorageErrorKind::InvalidRequest);
  }
  dedup_sorted_paths(excluded);
  return excluded;
}

// No two of the held files (the database, each payload, each present
// auxiliary store) are one file.
StorageStatus check_distinct_files(const CustomerDatabase& source, const PayloadSourceSet& sources,
                                   const std::vector<StoreFileSet>& stores, const CopyControl& control) {
  std::vector<Identity> identities{{source.file().volume_serial(), source.file().file_index()}};
  for (const auto& payload : sources.sources) {
    if (payload.binding.file) identities.push_back({payload.binding.file->volume_serial(), payload.binding.file->file_index()});
  }
  for (const auto& store : stores) {
    if (store.database) identities.push_back({store.database->volume_serial(), store.database->file_index()});
  }
  for (std::size_t i = 0; i < identities.size(); ++i) {
    if (auto stopped = stop_test(control); !stopped) return Err{stopped.error()};
    if (std::find(identities.begin(), identities.begin() + static_cast<std::ptrdiff_t>(i), identities[i]) !=
        identities.begin() + static_cast<std::ptrdiff_t>(i)) {
      return storage_error(StorageErrorKind::Changed);
    }
  }
  return Ok<StorageError>();
}

// The stop test, then every held source and copy still the file it was.
StorageStatus recheck_held_files(CustomerDatabase& source, PayloadCopy& payloads, AuxiliaryStoreSet& auxiliary,
                                 ArchiveSegmentCopies& archives, const CopyControl& control) {
  if (auto stopped = stop_test(control); !stopped) return Err{stopped.error()};
  if (auto checked = recheck_customer_database(source); !checked) return Err{checked.error()};
  if (auto checked = recheck_payload_copy(payloads, &control); !checked) return Err{storage_error_of(checked.error())};
  if (auto checked = recheck_auxiliary_file_set(auxiliary); !checked) return Err{storage_error_of(checked.error())};
  if (auto checked = recheck_archive_segment_copies(archives); !checked) return Err{checked.error()};
  return Ok<StorageError>();
}

// The databases whose SQLite files the manifest describes: the customer
// database, then each auxiliary store under its name in the backup (none
// when it was absent).
std::vector<ObservedDatabase> observed_databases(const CustomerDatabase& source, const AuxiliaryStoreSet& auxiliary) {
  std::vector<ObservedDatabase> databases{{source.file().path(), std::string(kCustomerDatabaseName)}};
  for (std::size_t i = 0; i < auxiliary.entries.size(); ++i) {
    const auto& entry = auxiliary.entries[i];
    const auto& set = auxiliary.sets[i];
    if (std::holds_alternative<AbsentObserved>(entry.coverage)) {
      databases.push_back({set.path, std::nullopt});
    } else {
      databases.push_back({set.path, "databases/" + std::string(auxiliary_store_file_name(set.store))});
    }
  }
  return databases;
}

struct HeldManifest {
  BoundFile file;
  std::string digest;
};

// The manifest written as a new durable file, held for exclusive reading and
// read back to the digest of the bytes that were written.
StorageResult<HeldManifest> write_held_manifest(const BoundDirectory& root, const std::string& bytes,
                                                std::uint64_t manifest_bytes, const CopyControl& control) {
  const std::string digest = sha256_hex(bytes);
  auto manifest_path = join_child_name(root.final_path(), kManifestName);
  if (!manifest_path) return storage_error(StorageErrorKind::InvalidRequest);
  if (auto written = write_manifest_file(*manifest_path, bytes); !written) return Err{written.error()};
  auto held = open_file_exclusive_read(*manifest_path);
  if (!held) return storage_error(held.error());
  auto read_back = hash_backup_file_bounded(*manifest_path, manifest_bytes, control);
  if (!read_back) return Err{read_back.error()};
  if (read_back->bytes != bytes.size() || read_back->sha256 != digest) return storage_error(StorageErrorKind::Changed);
  return HeldManifest{std::move(*held), digest};
}

StorageResult<PermittedBackup> write_backup(const PermittedBackupRequest& request,
                                            std::optional<WorkingCopySource> working, const UserProtection& protection,
                                            const BackupControl& backup_control) {
  const PacingClock& clock = backup_control.clock != nullptr ? *backup_control.clock : system_pacing_clock();
  const MonoInstant started = clock.monotonic();
  auto start_ms = read_backup_clock(clock);
  if (!start_ms) return Err{start_ms.error()};

  const auto& bounds = request.bounds;
  if (!request_valid(request)) return storage_error(StorageErrorKind::InvalidRequest);
  const CopyControl control{backup_control.cancel, started + std::chrono::milliseconds(bounds.preparation_ms),
                            &clock};
  if (auto stopped = stop_test(control); !stopped) return Err{stopped.error()};

  // The live database (or the working copy), checked and guarded for the
  // whole backup.
  std::optional<BoundDirectory> earlier;
  std::optional<CustomerDatabase> held_source;
  if (working) {
    auto bound = bind_directory_path(request.profile_folder);
    if (!bound) return storage_error(bound.error());
    if (!same_file_binding(bound->binding(), working->profile_folder)) return storage_error(StorageErrorKind::Changed);
    earlier = std::move(*bound);
    held_source.emplace(std::move(working->database));
  } else {
    auto opened = open_customer_database(request.profile_folder);
    if (!opened) return Err{opened.error()};
    held_source.emplace(std::move(*opened));
  }
  CustomerDatabase& source = *held_source;
  if (auto schema = verify_customer_schema(source.connection(), false); !schema) return storage_error(schema.error());
  std::optional<BackupConnectionGuard> source_guard;
  source_guard.emplace(source.connection(), control);
  if (auto checked = recheck_customer_database(source); !checked) return Err{checked.error()};

  const auto root_parent_path = parent_path(request.backup_root);
  const auto root_name = last_path_name(request.backup_root);
  if (!root_parent_path || !root_name) return storage_error(StorageErrorKind::InvalidRequest);
  auto root_parent = bind_directory_path(*root_parent_path);
  if (!root_parent) return storage_error(root_parent.error());
  auto root_path = join_child_name(root_parent->final_path(), *root_name);
  if (!root_path) return storage_error(StorageErrorKind::InvalidRequest);

  const std::string profile_path = earlier ? earlier->final_path() : source.directory().final_path();
  const FileBinding profile_binding = earlier ? earlier->binding() : source.directory().binding();
  auto excluded_result = excluded_roots(request, profile_path, *root_path);
  if (!excluded_result) return Err{excluded_result.error()};
  const std::vector<std::string> excluded = std::move(*excluded_result);

  auto limit = limit_before_deadline(bounds.inventory, control);
  if (!limit) return Err{limit.error()};
  auto before = scan_inventory(profile_path, excluded, *limit, control.cancel.get(), clock);
  if (!before) return Err{storage_error_of(before.error())};

  auto sources = capture_payload_sources(profile_path, *before, protection, control);
  if (!sources) return Err{storage_error_of(sources.error())};
  auto stores = bind_auxiliary_stores(profile_path, request.nonce_store_path, clock, working.has_value());
  if (!stores) return Err{storage_error_of(stores.error())};

  if (auto distinct = check_distinct_files(source, *sources, *stores, control); !distinct) return Err{distinct.error()};

  if (auto stopped = stop_test(control); !stopped) return Err{stopped.error()};
  if (!working && !create_new_backup_folder(*root_path)) return storage_error(StorageErrorKind::Io);
  auto root = bind_directory_path(*root_path);
  if (!root) return storage_error(root.error());
  if (!paths_equal_by_components(root->final_path(), *root_path)) return storage_error(StorageErrorKind::Changed);
  fault_point("backup.root_made");

  const auto window = [&] {
    CopyControl store = control;
    const MonoInstant end = clock.monotonic() + std::chrono::milliseconds(bounds.per_store_ms);
    if (end < store.deadline) store.deadline = end;
    return store;
  };
  auto main_path = join_child_name(root->final_path(), kCustomerDatabaseName);
  if (!main_path) return storage_error(StorageErrorKind::InvalidRequest);
  auto main = snapshot_customer_database(source, working ? std::optional<std::string>(working->earlier_journal) : std::nullopt,
                                         *main_path,
                                         std::min(bounds.total_bytes, bounds.database_bytes), window());
  if (!main) return Err{main.error()};
  fault_point("backup.snapshot_made");
  const std::uint64_t copy_bytes = working ? working->bytes : 0;
  if (copy_bytes > UINT64_MAX - main->record.bytes) return storage_error(StorageErrorKind::Changed);
  std::uint64_t total = copy_bytes + main->record.bytes;
  if (total > bounds.total_bytes) return Err{backup_limit(backup_bound::kDatabase, total, bounds.total_bytes)};

  if (total == bounds.total_bytes) {
    return Err{backup_limit(backup_bound::kPayloads, bounds.total_bytes + 1, bounds.total_bytes)};
  }
  if (auto stopped = stop_test(control); !stopped) return Err{stopped.error()};
  auto payload_path = join_child_name(root->final_path(), kPayloadDirectory);
  if (!payload_path) return storage_error(StorageErrorKind::InvalidRequest);
  // The copy's window runs from the capture's start to the backup's deadline.
  const PayloadBudget payload_budget{bounds.total_bytes - total, control.deadline - sources->started};
  auto payloads = copy_payloads_into_backup(std::move(*sources), *payload_path, payload_budget, control);
  if (!payloads) return Err{storage_error_of(payloads.error())};
  total += payloads->total_bytes;
  fault_point("backup.payloads_made");

  if (auto checked = verify_source_profile(source.connection(), payloads->sources.installation); !checked) {
    return Err{checked.error()};
  }

  if (total >= bounds.total_bytes) {
    return Err{backup_limit(backup_bound::kAuxiliary, total + 1, bounds.total_bytes)};
  }
  if (auto stopped = stop_test(control); !stopped) return Err{stopped.error()};
  auto databases_path = join_child_name(root->final_path(), kAuxiliaryDirectory);
  if (!databases_path) return storage_error(StorageErrorKind::InvalidRequest);
  auto auxiliary = snapshot_auxiliary_stores(
      std::move(*stores), *databases_path,
      {bounds.database_bytes, bounds.total_bytes - total, std::chrono::milliseconds(bounds.per_store_ms),
       control.deadline - clock.monotonic()},
      control);
  if (!auxiliary) return Err{storage_error_of(auxiliary.error())};
  total += auxiliary->bytes;
  fault_point("backup.databases_made");

  // The sealed journal segments the inventory found, each copied whole.
  auto segments = capture_archive_segments(profile_path, *before);
  if (!segments) return Err{segments.error()};
  if (!segments->empty() && total >= bounds.total_bytes) {
    return Err{backup_limit(backup_bound::kArchives, total + 1, bounds.total_bytes)};
  }
  auto archives_path = join_child_name(root->final_path(), kArchiveDirectory);
  if (!archives_path) return storage_error(StorageErrorKind::InvalidRequest);
  auto archives = copy_archive_segments(std::move(*segments), *archives_path, bounds.database_bytes,
                                        bounds.total_bytes - total, control);
  if (!archives) return Err{archives.error()};
  total += archives->bytes;
  if (!archives->records.empty()) fault_point("backup.archives_made");

  limit = limit_before_deadline(bounds.inventory, control);
  if (!limit) return Err{limit.error()};
  auto after = scan_inventory(profile_path, excluded, *limit, control.cancel.get(), clock);
  if (!after) return Err{storage_error_of(after.error())};
  auto changes = compare_inventories(*before, *after);
  if (!changes) return Err{storage_error_of(changes.error())};
  const auto unchanged = [](const InventoryChangeLists& c) {
    return c.added.empty() && c.removed.empty() && c.changed.empty();
  };
  if (working && !unchanged(*changes)) return storage_error(StorageErrorKind::Changed);

  if (auto held = recheck_held_files(source, *payloads, *auxiliary, *archives, control); !held) {
    return Err{held.error()};
  }

  auto components = observe_sqlite_components(observed_databases(source, *auxiliary), control);
  if (!components) return Err{components.error()};
  auto end_ms = read_backup_clock(clock);
  if (!end_ms) return Err{end_ms.error()};

  BackupManifest manifest;
  manifest.attempt_id = request.attempt_id;
  manifest.previous_attempt = request.previous_attempt;
  manifest.profile = profile_binding;
  manifest.database = file_binding_of(source.file());
  manifest.installation = payloads->sources.installation;
  manifest.start_unix_ms = *start_ms;
  manifest.end_unix_ms = *end_ms;
  manifest.bounds = bounds;
  manifest.main = main->record;
  manifest.auxiliary = auxiliary->entries;
  manifest.payloads = payloads->entries;
  manifest.archive_segments = archives->records;
  manifest.inventory_before = std::move(*before);
  manifest.inventory_after = std::move(*after);
  manifest.inventory_changes = std::move(*changes);
  manifest.sqlite_components = std::move(*components);
  if (total >= bounds.total_bytes) {
    return Err{backup_limit(backup_bound::kManifest,
                            total == std::numeric_limits<std::uint64_t>::max() ? total : total + 1, bounds.total_bytes)};
  }
  auto bytes = serialize_backup_manifest(manifest, std::min(bounds.total_bytes - total, bounds.manifest_bytes));
  if (!bytes) return Err{bytes.error()};

  if (auto held = recheck_held_files(source, *payloads, *auxiliary, *archives, control); !held) {
    return Err{held.error()};
  }

  if (working) {
    limit = limit_before_deadline(bounds.inventory, control);
    if (!limit) return Err{limit.error()};
    auto third = scan_inventory(profile_path, excluded, *limit, control.cancel.get(), clock);
    if (!third) return Err{storage_error_of(third.error())};
    auto since = compare_inventories(manifest.inventory_before, *third);
    if (!since) return Err{storage_error_of(since.error())};
    if (!unchanged(*since)) return storage_error(StorageErrorKind::Changed);
  }

  auto held = write_held_manifest(*root, *bytes, bounds.manifest_bytes, control);
  if (!held) return Err{held.error()};

  source_guard.reset();
  PermittedBackup backup{std::move(source),
                         std::move(*root_parent),
                         std::move(*root),
                         std::move(*main),
                         std::move(*auxiliary),
                         std::move(*payloads),
                         std::move(held->file),
                         held->digest,
                         request.attempt_id,
                         request.previous_attempt,
                         total + bytes->size(),
                         true,
                         std::move(earlier),
                         std::move(*archives)};
  if (auto checked = recheck_profile_layout(backup); !checked) return Err{checked.error()};
  if (auto stopped = stop_test(control); !stopped) return Err{stopped.error()};
  return backup;
}

}  // namespace

StorageResult<PermittedBackup> write_plain_permitted_backup(const PermittedBackupRequest& request,
                                                            const UserProtection& protection,
                                                            const BackupControl& control) {
  return write_backup(request, std::nullopt, protection, control);
}

StorageResult<PermittedBackup> write_permitted_backup_of_copy(const PermittedBackupRequest& request,
                                                              WorkingCopySource source,
                                                              const UserProtection& protection,
                                                              const BackupControl& control) {
  return write_backup(request, std::move(source), protection, control);
}

StorageStatus recheck_profile_layout(PermittedBackup& backup) {
  if (!backup.usable) return storage_error(StorageErrorKind::Changed);
  const auto clear = [&](StorageError error) {
    backup.usable = false;
    return Err{error};
  };
  if (auto checked = recheck_customer_database(backup.source); !checked) return clear(checked.error());
  if (backup.earlier_profile) {
    if (auto checked = recheck_bound_directory(*backup.earlier_profile); !checked) {
      return clear(StorageError{StorageErrorKind::Platform, {}, checked.error()});
    }
  }
  if (auto checked = recheck_bound_directory(backup.root_parent); !checked) return clear(StorageError{StorageErrorKind::Platform, {}, checked.error()});
  if (auto checked = recheck_bound_directory(backup.root); !checked) return clear(StorageError{StorageErrorKind::Platform, {}, checked.error()});
  if (auto checked = recheck_bound_file(backup.main.copy); !checked) return clear(StorageError{StorageErrorKind::Platform, {}, checked.error()});
  if (auto checked = recheck_auxiliary_file_set(backup.auxiliary); !checked) return clear(storage_error_of(checked.error()));
  if (auto checked = recheck_payload_copy(backup.payloads, nullptr); !checked) return clear(storage_error_of(checked.error()));
  if (auto checked = recheck_archive_segment_copies(backup.archives); !checked) return clear(checked.error());
  if (auto checked = recheck_bound_file(backup.manifest); !checked) return clear(StorageError{StorageErrorKind::Platform, {}, checked.error()});
  return Ok<StorageError>();
}

}  // namespace bw
