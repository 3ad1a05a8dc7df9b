#include "profile/migration/import/auxiliary_publication.h"

#include "platform/paths/path_rules.h"
#include "profile/backup.h"

namespace bw {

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

StorageStatus publish_auxiliary_databases(AuxiliaryStoreSet& set, std::string_view profile_folder,
                                          std::string_view nonce_store_path, PublicationLedger& ledger,
                                          RandomSource& random) {
  if (auto checked = recheck_auxiliary_file_set(set); !checked) return Err{storage_error_of(checked.error())};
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
        if (file.file_index() == copy->artifact.file_index && file.volume_serial() == copy->artifact.volume_serial) {
          held = &file;
        }
      }
      if (held == nullptr) return storage_error(StorageErrorKind::Changed);
      if (auto published = publish_import_file(*held, destination, copy->bytes, copy->sha256, role, ledger, random);
          !published) {
        return published;
      }
    } else if (entry.role == AuxiliaryStoreRole::SharedNonce) {
      if (auto published = publish_empty_import_file(destination, role, ledger, random); !published) return published;
    }
  }
  if (auto checked = recheck_auxiliary_file_set(set); !checked) return Err{storage_error_of(checked.error())};
  return Ok<StorageError>();
}

}  // namespace bw
