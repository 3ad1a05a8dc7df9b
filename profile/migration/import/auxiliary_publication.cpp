/*
 * Puts a backup's auxiliary stores into place for an imported profile. A snapshot record is
 * matched to its held copy by file identity and handed to the journaled publication step; a
 * missing nonce store is first sought as the result of an earlier run and otherwise published
 * empty. The ledger ties the steps together: it supplies the journals folder and takes over the
 * file of an adopted store. prepare_published_nonce_store comes last, once that ledger has let go
 * of the file.
 */
#include "profile/migration/import/auxiliary_publication.h"

#include <sys/stat.h>

#include "core/util/sha.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/backup_errors.h"
#include "profile/migration/import/import_records.h"
#include "profile/nonce_store/nonce_store.h"

namespace bw {
namespace {

// Selects the intent to look up and is compared with the role inside it, so it must stay the text
// the empty store was published under, or a rerun would not find the earlier intent.
constexpr std::string_view kAuxiliaryNonceRole = "shared_nonce";

// A rerun after the empty nonce store was published and given its schema
// (publish_copy_import does so, for the migration's backup takes a nonce
// store only with it): the file its intent journaled, under the nonce
// store's name and still holding nothing but the schema, counts as
// published. False when there is no such intent or no such non-empty file,
// so that the ordinary protocol decides; Changed when they disagree.
StorageResult<bool> adopt_prepared_nonce_store(std::string_view nonce_store_path, PublicationLedger& ledger) {
  const std::optional<std::string> intent_name = import_publish_intent_name(kAuxiliaryNonceRole);
  if (!intent_name) return storage_error(StorageErrorKind::InvalidRequest);
  auto intent_path = join_child_name(ledger.journals_folder, *intent_name);
  if (!intent_path) return storage_error(StorageErrorKind::InvalidRequest);
  auto intent_file = open_file_exclusive_read(*intent_path);
  if (!intent_file) {
    if (intent_file.error() == PlatformError::NotFound) return false;
    return storage_error(intent_file.error());
  }
  auto existing = open_file_exclusive_read(nonce_store_path);
  if (!existing) {
    if (existing.error() == PlatformError::NotFound) return false;
    return storage_error(existing.error());
  }
  struct stat info {};
  if (::fstat(existing->handle(), &info) != 0) return storage_error(StorageErrorKind::Io);
  // A file that is still empty has no schema to adopt, so the ordinary protocol deals with it.
  if (info.st_size == 0) return false;
  std::optional<ImportPublishIntent> intent;
  {
    BW_TRY_AS(storage_error, auto bytes, read_bound_file(*intent_file, kMaxPublishIntentBytes));
    intent = read_import_publish_intent(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // The intent describes a zero-byte file, so its size and digest cannot vouch for a store that
  // has since gained a schema. The file index and volume serial recorded for the temporary do:
  // they must be those of the file now under the final name.
  if (!intent || intent->schema != 1 || intent->kind != kPublishIntentKind || intent->role != kAuxiliaryNonceRole ||
      !paths_equal_by_components(intent->destination, nonce_store_path) || intent->bytes != 0 ||
      intent->sha256 != sha256_hex("") || existing->file_index() != intent->temporary.file_index ||
      existing->volume_serial() != intent->temporary.volume_serial ||
      !paths_equal_by_components(existing->path(), nonce_store_path)) {
    return storage_error(StorageErrorKind::Changed);
  }
  {
    // Closed again before anything else holds the file.
    auto store = open_nonce_store(nonce_store_path, "", false);
    if (!store) return storage_error(StorageErrorKind::Changed);
  }
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(*intent_file));
  // Moving the binding hands the open file to the ledger, which is why publish_copy_import clears
  // the ledger before the store is opened again.
  BW_TRY_STATUS(register_published_target(ledger, kAuxiliaryNonceRole, std::move(*existing)));
  return true;
}

}  // namespace

// A source can be listed twice, from its set and from its snapshot record; duplicates are not
// removed.
void collect_database_file_bindings(const AuxiliaryStoreSet& set, std::vector<FileIdentity>& sources) {
  for (const auto& store : set.sets) {
    if (store.database) {
      sources.push_back({store.database->path(), store.database->file_index(), store.database->volume_serial()});
    }
  }
  for (const auto& entry : set.entries) {
    if (const auto* copy = std::get_if<StoreSnapshotCoverage>(&entry.coverage)) {
      sources.push_back({copy->source.resolved_path, copy->source.file_index, copy->source.volume_serial});
      sources.push_back({copy->artifact.resolved_path, copy->artifact.file_index, copy->artifact.volume_serial});
    }
  }
}

StorageStatus prepare_published_nonce_store(std::string_view nonce_store_path) {
  BW_TRY_STATUS_AS(storage_error, open_nonce_store(nonce_store_path, "", true));
  return Ok<StorageError>();
}

StorageStatus publish_auxiliary_databases(AuxiliaryStoreSet& set, std::string_view profile_folder,
                                          std::string_view nonce_store_path, PublicationLedger& ledger,
                                          RandomSource& random) {
  BW_TRY_STATUS_AS(storage_error_of, recheck_auxiliary_file_set(set));
  for (const auto& entry : set.entries) {
    std::string destination;
    if (entry.role == AuxiliaryStoreRole::SharedNonce) {
      destination = std::string(nonce_store_path);
    } else {
      auto joined = join_child_name(profile_folder, auxiliary_store_file_name(entry.role));
      if (!joined) return storage_error(StorageErrorKind::InvalidRequest);
      destination = std::move(*joined);
    }
    const std::string_view role = auxiliary_store_role_text(entry.role);
    if (const auto* copy = std::get_if<StoreSnapshotCoverage>(&entry.coverage)) {
      BoundFile* held = nullptr;
      for (auto& file : set.copies) {
        // Both numbers are compared because a file index is unique only within its volume.
        if (file.file_index() == copy->artifact.file_index && file.volume_serial() == copy->artifact.volume_serial) {
          held = &file;
        }
      }
      if (held == nullptr) return storage_error(StorageErrorKind::Changed);
      BW_TRY_STATUS(publish_import_file(*held, destination, copy->bytes, copy->sha256, role, ledger, random));
    } else if (entry.role == AuxiliaryStoreRole::SharedNonce) {
      // Adoption is tried first because a store with its schema is no longer the empty file that
      // the next step publishes.
      BW_TRY(auto adopted, adopt_prepared_nonce_store(destination, ledger));
      if (adopted) continue;
      BW_TRY_STATUS(publish_empty_import_file(destination, role, ledger, random));
    }
  }
  // A set that changed during publication fails here, although its files are already in place;
  // nothing is undone.
  BW_TRY_STATUS_AS(storage_error_of, recheck_auxiliary_file_set(set));
  return Ok<StorageError>();
}

}  // namespace bw
