#include "app/storage/canonical_storage.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "app/storage/storage_binding.h"
#include "app/storage/storage_io.h"
#include "app/storage/storage_paths.h"
#include "core/util/hex.h"
#include "platform/files/path_kind.h"
#include "platform/paths/path_rules.h"
#include "profile/store/errors/fault_point.h"
#include "profile/store/files/made_entries.h"

namespace bw {
namespace {

// A nonce store nothing ever wrote to: SQLite has not even laid out its
// first page.
bool is_empty_file(const BoundFile& file) {
  struct stat status {};
  return ::fstat(file.handle(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
}

RefusalResult<std::string> child_path(std::string_view folder, std::string_view name) {
  auto path = join_child_name(folder, name);
  if (!path) return needs_recovery();
  return std::move(path).value();
}

RefusalResult<BoundDirectory> bind_plain_directory(std::string_view path) {
  BW_TRY_STATUS(require_plain_directory(path));
  auto bound = bind_directory_path(path);
  if (!bound) return needs_recovery();
  return std::move(bound).value();
}

// None without a marker; the fingerprint of a marker that passes every rule.
RefusalResult<std::optional<std::string>> read_import_complete_marker(std::string_view path,
                                                                      const ImportRecord& record) {
  auto file = open_file_exclusive_read(path);
  if (!file) {
    if (file.error() == PlatformError::NotFound) return std::optional<std::string>{};
    return needs_recovery();
  }
  BW_TRY(auto&& bytes, read_held_record(*file));
  auto fingerprint = read_completion_marker(bytes, record.storage_id, record.source);
  if (!fingerprint) return needs_recovery();
  return std::optional<std::string>{std::move(*fingerprint)};
}

// The earlier location an unfinished import copies from: it must exist and
// be the record's source.
RefusalStatus hold_import_source(AdmittedLayout& layout) {
  BW_TRY(auto&& found, find_earlier_data_location(layout.candidates));
  if (!found.has_value() || !same_as_binding(*found, layout.import_record->source)) return needs_recovery();
  layout.earlier_location = std::move(found);
  return Unit{};
}

RefusalStatus open_registered_storage(AdmittedLayout& layout,
                                      std::vector<std::uint8_t> value) {
  BW_TRY(auto&& marker, read_layout_marker(std::move(value)));
  BW_TRY(auto&& canonical_root, bind_plain_directory(marker.canonical_root.resolved_path));
  BW_TRY(auto&& data_folder, bind_plain_directory(marker.data_root.resolved_path));
  BW_TRY(auto&& layout_path, child_path(data_folder.final_path(), "layout.json"));
  auto layout_file = open_file_exclusive_read(layout_path);
  if (!layout_file) return needs_recovery();
  if (!same_as_binding(canonical_root, marker.canonical_root) ||
      !same_as_binding(data_folder, marker.data_root) || !same_as_binding(*layout_file, marker.marker)) {
    return needs_recovery();
  }
  BW_TRY(auto&& layout_bytes, read_held_record(*layout_file));
  if (layout_bytes != marker.layout_bytes) return needs_recovery();

  const std::vector<std::string> paths = list_data_subdirectories(data_folder.final_path());
  if (paths.size() != marker.directories.size()) return needs_recovery();
  std::vector<BoundDirectory> directories;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    BW_TRY(auto&& directory, bind_plain_directory(paths[i]));
    if (!same_as_binding(directory, marker.directories[i])) return needs_recovery();
    directories.push_back(std::move(directory));
  }
  auto nonce_path = child_path(paths.front(), "provider-nonce.sqlite3");
  auto binding_path = child_path(paths.front(), "provider-nonce-binding.json");
  if (!nonce_path || !binding_path) return needs_recovery();

  if (!same_file_binding(layout.application_folder.binding(), canonical_root.binding())) {
    return Err{refuse_canonical_elsewhere(marker.canonical_root.resolved_path)};
  }

  bool import_in_progress = false;
  if (layout.import_record) {
    const ImportRecord& record = *layout.import_record;
    if (record.storage_id != marker.storage_id ||
        !same_file_binding(record.canonical_root, marker.canonical_root)) {
      return needs_recovery();
    }
    BW_TRY(auto&& journals, child_path(paths[2], kImportCompleteName));
    BW_TRY(auto&& fingerprint, read_import_complete_marker(journals, record));
    layout.import_complete = fingerprint.has_value();
    if (!layout.import_complete) {
      BW_TRY_STATUS(hold_import_source(layout));
      import_in_progress = true;
    }
  }

  auto opened_store = open_file_shared_read(*nonce_path);
  auto opened_binding = open_file_exclusive_read(*binding_path);
  // No binding of a native storage, and no nonce store or an empty one of
  // this user's: its own creation stopped after the layout value and before
  // the binding (or the first profile's set-up then failed and took them
  // back), when nothing else was made in the tree since; the next creation
  // completes it.
  const bool store_missing = !opened_store && opened_store.error() == PlatformError::NotFound;
  if (!layout.import_record && !opened_binding && opened_binding.error() == PlatformError::NotFound &&
      (store_missing || (opened_store && is_empty_file(*opened_store)))) {
    auto unfinished = holds_only_own_entries(data_folder.handle(), layout_folder_names(),
                                             {"layout.json", "authority/provider-nonce.sqlite3"});
    if (!unfinished || !*unfinished) return needs_recovery();
    layout.creation_unfinished = true;
  }
  // Either may still be missing while an import is under way.
  const bool may_lack = import_in_progress || layout.creation_unfinished;
  std::optional<BoundFile> nonce_store;
  if (opened_store) {
    nonce_store = std::move(opened_store).value();
  } else if (!(may_lack && opened_store.error() == PlatformError::NotFound)) {
    return needs_recovery();
  }
  std::optional<BoundFile> binding_file;
  if (opened_binding) {
    binding_file = std::move(opened_binding).value();
  } else if (!(may_lack && opened_binding.error() == PlatformError::NotFound)) {
    return needs_recovery();
  }
  if (binding_file) {
    if (!nonce_store) return needs_recovery();
    BW_TRY_STATUS(check_authority_binding(*binding_file, *nonce_store, marker));
  }

  layout.marker = std::move(marker);
  layout.data_folder = std::move(data_folder);
  layout.layout_file = std::move(layout_file).value();
  layout.layout_directories = std::move(directories);
  layout.nonce_store_file = std::move(nonce_store);
  layout.authority_binding_file = std::move(binding_file);
  return Unit{};
}

RefusalStatus open_locked(AdmittedLayout& layout, const StorageServices& services, const StorageLock& lock) {
  BW_TRY(auto&& value, read_layout_value(services, lock));
  if (value.has_value()) return open_registered_storage(layout, std::move(*value));

  if (layout.import_record) return hold_import_source(layout);

  BW_TRY(auto&& found, find_earlier_data_location(layout.candidates));
  layout.earlier_location = std::move(found);
  BW_TRY(auto&& data_path, child_path(layout.application_folder.final_path(), "data"));
  BW_TRY(auto&& exists, probe_path_exists(data_path));
  // A data folder without a layout value is a creation that did not finish,
  // unless it is still as creation leaves it: then storage starts afresh.
  if (exists) {
    BW_TRY_STATUS(bind_fresh_data_folder(data_path, layout.application_folder));
  }
  return Unit{};
}

// Writes layout.json for the bound tree, then the registry's locator naming
// it, and takes the tree into `layout`. `accept_existing` lets an import
// that was interrupted keep the layout.json it had already written.
// `made_file`, when given, notes a layout.json made new here.
RefusalStatus publish_layout(AdmittedLayout& layout, const StorageServices& services, const StorageLock& lock,
                             BoundDirectory data_folder, std::vector<BoundDirectory> directories,
                             std::string_view storage_id, bool accept_existing,
                             std::optional<MadeEntry>* made_file = nullptr) {
  std::vector<FileBinding> bindings;
  for (const BoundDirectory& directory : directories) bindings.push_back(directory.binding());
  auto record = layout_record_json(layout.application_folder.binding(), data_folder.binding(), bindings, storage_id);
  if (!record) return needs_recovery();
  auto record_bytes = encode_storage_record(*record);
  auto layout_path = child_path(data_folder.final_path(), "layout.json");
  if (!record_bytes || !layout_path) return needs_recovery();
  BW_TRY(auto&& layout_file, write_record_file(*layout_path, *record_bytes, accept_existing));
  if (made_file != nullptr) *made_file = note_made_file(*layout_path, layout_file.handle());
  fault_point(kCreationLayoutFileWrittenFault);

  auto locator = encode_locator(*record, file_binding_of(layout_file));
  if (!locator) return needs_recovery();
  BW_TRY_STATUS(write_layout_registry_value(services, lock, *locator));
  BW_TRY(auto&& marker, read_layout_marker(std::vector<std::uint8_t>(locator->begin(), locator->end())));
  layout.marker = std::move(marker);
  layout.data_folder = std::move(data_folder);
  layout.layout_file = std::move(layout_file);
  layout.layout_directories = std::move(directories);
  return Unit{};
}

// What one try of the creation made itself: taken away again when the try
// stops before the layout value names the storage, and nothing that was
// there before it (a data folder made ready, folders an earlier try left).
struct CreationMade {
  std::optional<MadeEntry> data_folder;
  std::vector<MadeEntry> folders;  // inside a data folder taken over, in the order made
  std::optional<MadeEntry> layout_file;
};

void remove_creation_made(const CreationMade& made) {
  if (made.data_folder) {
    (void)remove_made_folder(*made.data_folder);
    return;
  }
  if (made.layout_file) (void)remove_made_file(*made.layout_file);
  for (auto folder = made.folders.rbegin(); folder != made.folders.rend(); ++folder) {
    (void)remove_made_folder(*folder);
  }
}

// Steps 5 to 11: the data folder tree, layout.json and the layout value.
RefusalStatus build_app_local_storage(AdmittedLayout& layout, const StorageServices& services, const StorageLock& lock,
                                      CreationMade& made) {
  BW_TRY(auto&& data_path, child_path(layout.application_folder.final_path(), "data"));
  std::optional<BoundDirectory> data_folder;
  if (auto created = create_one_directory(data_path); !created) {
    if (created.error() == CreationFailure::Denied) return refusal(RefusalKind::NotWritable, kNotWritableText);
    if (created.error() == CreationFailure::NoSpace) return disk_full_in(layout.application_folder.final_path());
    if (created.error() != CreationFailure::Exists) return needs_recovery();
    // An empty folder already there (a mount point, say) is taken over and
    // closed to others, as a folder made here would be.
    std::optional<std::uint32_t> closed_from;
    BW_TRY(auto&& fresh, take_over_fresh_data_folder(data_path, closed_from));
    if (closed_from) layout.creation_notice = data_folder_closed_text(fresh.final_path(), *closed_from);
    data_folder = std::move(fresh);
  } else {
    made.data_folder = note_made_entry(data_path);
    fault_point(kCreationDataFolderMadeFault);
    auto bound = bind_directory_path(data_path);
    if (!bound) return needs_recovery();
    data_folder = std::move(bound).value();
  }
  if (!recheck_bound_directory(layout.application_folder)) return needs_recovery();

  // A layout.json that an earlier try wrote for this very tree before it
  // stopped short of the layout value is taken up with its storage id, and
  // kept: this try did not make it.
  std::optional<std::string> stale_id;
  if (!made.data_folder) {
    BW_TRY(auto&& stale, read_stale_layout_record(layout.application_folder, *data_folder));
    stale_id = std::move(stale);
  }
  std::string storage_id;
  if (stale_id) {
    storage_id = *stale_id;
  } else {
    BW_TRY(auto&& drawn, draw_storage_identifier(services));
    storage_id = std::move(drawn);
  }
  BW_TRY(auto&& directories, ensure_layout_directories(data_folder->final_path(), made.folders));
  fault_point(kCreationLayoutFoldersMadeFault);
  return publish_layout(layout, services, lock, std::move(*data_folder), std::move(directories), storage_id,
                        stale_id.has_value(), stale_id ? nullptr : &made.layout_file);
}

// Steps 3 to 11 of the creation, under the lock.
RefusalStatus create_locked(AdmittedLayout& layout, const StorageServices& services, const StorageLock& lock) {
  BW_TRY(auto&& value, read_layout_value(services, lock));
  if (value.has_value()) {
    BW_TRY(auto&& marker, read_layout_marker(std::move(*value)));
    return Err{refuse_canonical_elsewhere(marker.canonical_root.resolved_path)};
  }

  BW_TRY(auto&& probe_id, draw_storage_identifier(services));
  {
    auto probe = create_write_probe(layout.application_folder.handle(), std::string(kWriteProbePrefix) + probe_id);
    if (!probe) {
      if (probe.error() == CreationFailure::Denied) return refusal(RefusalKind::NotWritable, kNotWritableText);
      if (probe.error() == CreationFailure::NoSpace) return disk_full_in(layout.application_folder.final_path());
      return needs_recovery();
    }
    if (!recheck_bound_directory(layout.application_folder)) return needs_recovery();
  }

  CreationMade made;
  RefusalStatus built = build_app_local_storage(layout, services, lock, made);
  // A try that stopped before the layout value named its storage takes
  // what it made away again, so that a fresh creation can follow (once room
  // is freed, say). A value that is there after all (its write can fail
  // once it landed) keeps everything.
  if (!built && !layout.marker) {
    auto after = read_layout_value(services, lock);
    if (after && !after->has_value()) remove_creation_made(made);
  }
  return built;
}

// The authority binding of a nonce store just made, beside it.
RefusalResult<BoundFile> write_native_binding(const AdmittedLayout& layout, const BoundFile& nonce_store,
                                              std::string_view authority) {
  auto binding = authority_binding_json(file_binding_of(nonce_store), layout.marker->storage_id);
  if (!binding) return needs_recovery();
  auto binding_bytes = encode_storage_record(*binding);
  if (!binding_bytes) return needs_recovery();
  BW_TRY(auto&& binding_path, child_path(authority, "provider-nonce-binding.json"));
  return write_record_file(binding_path, *binding_bytes, false);
}

// The nonce store a creation that stopped before its binding left (held
// since admission or since its profile's set-up took the binding back):
// still the file held, at its path and empty.
RefusalResult<BoundFile> take_unbound_nonce_store(AdmittedLayout& layout) {
  BoundFile& held = *layout.nonce_store_file;
  if (!recheck_bound_file(held) || !is_empty_file(held)) {
    layout.nonce_store_file.reset();
    return needs_recovery();
  }
  BoundFile taken = std::move(held);
  layout.nonce_store_file.reset();
  return taken;
}

// Steps 13 to 16, without the lock: the nonce store and its binding. Until
// both are made the storage stays this installation's unfinished creation;
// a nonce store made by a try that then stopped is taken away again, so
// that the next try finds what the layout value alone leaves. What is made
// is noted, so that a first profile set-up that then fails can take it back.
RefusalStatus complete_app_local_storage(AdmittedLayout& layout, const StorageServices& services) {
  layout.creation_unfinished = true;
  layout.creation_made = {};
  if (!layout.marker) return needs_recovery();
  auto authority = parent_path(layout.nonce_store_path);
  if (!authority) return needs_recovery();
  std::optional<MadeEntry> made;
  std::optional<BoundFile> nonce_store;
  if (layout.nonce_store_file) {
    BW_TRY(auto&& taken, take_unbound_nonce_store(layout));
    nonce_store = std::move(taken);
  } else {
    auto created = create_new_file_no_follow(layout.nonce_store_path);
    if (!created) {
      if (created.error() == PlatformError::NoSpace) return disk_full_in(*authority);
      return needs_recovery();
    }
    made = note_made_file(layout.nonce_store_path, created->handle());
    nonce_store = std::move(created).value();
    fault_point(kCreationNonceStoreMadeFault);
  }
  auto binding_file = write_native_binding(layout, *nonce_store, *authority);
  if (!binding_file) {
    if (made) (void)remove_made_file(*made);
    // A store an earlier try made stays, held, for the next try.
    if (!made) layout.nonce_store_file = std::move(nonce_store);
  }
  BW_TRY(auto&& binding, std::move(binding_file));
  layout.creation_made.nonce_store = std::move(made);
  layout.creation_made.authority_binding = note_made_file(binding.path(), binding.handle());
  layout.nonce_store_file = std::move(nonce_store);
  layout.authority_binding_file = std::move(binding);
  layout.creation_unfinished = false;
  return check_storage_binding(layout, services);
}

// One folder of the tree: created, or an existing plain folder of this
// user's taken over. A volume without room names the folder it was to be
// made in.
RefusalResult<BoundDirectory> create_or_take_folder(std::string_view path) {
  if (auto created = create_one_directory(path); !created) {
    if (created.error() == CreationFailure::Denied) return refusal(RefusalKind::NotWritable, kNotWritableText);
    if (created.error() == CreationFailure::NoSpace) {
      if (auto parent = parent_path(path)) return disk_full_in(*parent);
    }
    if (created.error() != CreationFailure::Exists) return needs_recovery();
  }
  return bind_own_directory(path);
}

RefusalStatus create_canonical_locked(std::string_view storage_id, AdmittedLayout& layout,
                                      const StorageServices& services, const StorageLock& lock) {
  BW_TRY(auto&& value, read_layout_value(services, lock));
  if (value.has_value()) {
    BW_TRY(auto&& marker, read_layout_marker(std::move(*value)));
    if (marker.storage_id == storage_id && same_as_binding(layout.application_folder, marker.canonical_root)) {
      // Already created by this import: only a layout that holds it may go on.
      if (layout.marker) return Unit{};
      return needs_recovery();
    }
    return Err{refuse_canonical_elsewhere(marker.canonical_root.resolved_path)};
  }

  BW_TRY(auto&& data_path, child_path(layout.application_folder.final_path(), "data"));
  BW_TRY(auto&& data_folder, create_or_take_folder(data_path));
  std::vector<BoundDirectory> directories;
  for (const std::string& path : list_data_subdirectories(data_folder.final_path())) {
    BW_TRY(auto&& directory, create_or_take_folder(path));
    directories.push_back(std::move(directory));
  }
  if (directories.size() != kLayoutDirectoryCount) return needs_recovery();

  return publish_layout(layout, services, lock, std::move(data_folder), std::move(directories), storage_id,
                        true);
}

// The authority binding of an import, when none is held yet.
RefusalStatus bind_imported_nonce_store(AdmittedLayout& layout) {
  if (!layout.nonce_store_file) {
    auto opened = open_file_shared_read(layout.nonce_store_path);
    if (!opened) return needs_recovery();
    layout.nonce_store_file = std::move(opened).value();
  }
  auto binding = authority_binding_json(file_binding_of(*layout.nonce_store_file), layout.marker->storage_id);
  if (!binding) return needs_recovery();
  auto bytes = encode_storage_record(*binding);
  auto authority = parent_path(layout.nonce_store_path);
  if (!bytes || !authority) return needs_recovery();
  BW_TRY(auto&& path, child_path(*authority, "provider-nonce-binding.json"));
  BW_TRY(auto&& file, write_record_file(path, *bytes, true));
  layout.authority_binding_file = std::move(file);
  return Unit{};
}

}  // namespace

RefusalStatus create_canonical_storage(std::string_view storage_id, AdmittedLayout& layout,
                                       const StorageServices& services) {
  if (!is_storage_id(storage_id)) return needs_recovery();
  BW_TRY(auto&& lock, take_storage_lock(services));
  RefusalStatus created = create_canonical_locked(storage_id, layout, services, lock);
  release_storage_lock(std::move(lock));
  return created;
}

RefusalStatus record_import_complete(AdmittedLayout& layout, std::string_view fingerprint,
                                     const StorageServices& services) {
  if (!is_digest_text(fingerprint)) return needs_recovery();
  BW_TRY_STATUS(check_import_binding(layout, services));
  if (!layout.marker) return needs_recovery();
  if (!layout.authority_binding_file) {
    if (auto bound = bind_imported_nonce_store(layout); !bound) {
      // The store file held before is no longer trusted in this run.
      layout.nonce_store_file.reset();
      return bound;
    }
  } else if (!layout.nonce_store_file) {
    return needs_recovery();
  }
  if (!layout.import_record || !layout.data_folder) return needs_recovery();
  const ImportRecord& record = *layout.import_record;
  auto marker_text = encode_completion_marker(record.source, fingerprint, record.storage_id);
  auto journals = child_path(layout.data_folder->final_path(), "journals");
  if (!marker_text || !journals) return needs_recovery();
  BW_TRY(auto&& marker_path, child_path(*journals, kImportCompleteName));
  const auto* data = reinterpret_cast<const std::uint8_t*>(marker_text->data());
  auto written = write_new_file_verified(marker_path, std::span(data, marker_text->size()));
  if (!written) {
    if (written.error() != PlatformError::AlreadyExists) return needs_recovery();
    BW_TRY(auto&& existing, read_import_complete_marker(marker_path, record));
    if (!existing.has_value() || *existing != fingerprint) return needs_recovery();
  }
  layout.import_complete = true;
  return check_storage_binding(layout, services);
}

RefusalStatus open_canonical_storage(AdmittedLayout& layout, const StorageServices& services) {
  BW_TRY(auto&& lock, take_storage_lock(services));
  RefusalStatus opened = open_locked(layout, services, lock);
  release_storage_lock(std::move(lock));
  return opened;
}

bool reopen_storage_creation(AdmittedLayout& layout) {
  StorageCompletion made = std::move(layout.creation_made);
  layout.creation_made = {};
  if (!made.authority_binding || !layout.authority_binding_file || !layout.nonce_store_file) return false;
  // Only the store as the completion left it: nothing has written to it.
  if (!recheck_bound_file(*layout.nonce_store_file) || !is_empty_file(*layout.nonce_store_file)) return false;
  if (!remove_made_file(*made.authority_binding)) return false;
  layout.authority_binding_file.reset();
  layout.creation_unfinished = true;
  // A store left (an earlier try's, or one that would not go) is held
  // for the next completion, as the next start would find it.
  if (made.nonce_store && remove_made_file(*made.nonce_store)) layout.nonce_store_file.reset();
  return true;
}

RefusalStatus create_app_local_storage(AdmittedLayout& layout, const StorageServices& services) {
  const bool resuming = layout.creation_unfinished;
  if ((layout.marker && !resuming) || !recheck_bound_directory(layout.application_folder)) return needs_recovery();
  BW_TRY(auto&& found, find_earlier_data_location(layout.candidates));
  if (found.has_value()) return refusal(RefusalKind::Refused, kEarlierLocationExistsText);

  if (resuming) {
    // Its tree and layout value still the ones admitted or made.
    BW_TRY_STATUS(check_layout_binding(layout, services));
  } else {
    BW_TRY(auto&& lock, take_storage_lock(services));
    RefusalStatus created = create_locked(layout, services, lock);
    release_storage_lock(std::move(lock));
    if (!created) return created;
    fault_point(kCreationLayoutValueWrittenFault);
  }
  return complete_app_local_storage(layout, services);
}

}  // namespace bw
