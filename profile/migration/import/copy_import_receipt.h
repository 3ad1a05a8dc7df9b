#pragma once
// The receipt of a copy import's publication: the materialization record
// under the data folder's journals, naming every published file by role
// and binding, and the proof that each of them is where the record says,
// is a file the import may publish there, and is none of the files the
// import read.

#include <string_view>
#include <vector>

#include "platform/files/bound_file.h"
#include "profile/backup/permitted_backup.h"
#include "profile/migration/import/import_receipt.h"
#include "profile/migration/import/working_set_copy.h"

namespace bw {

struct CopyImportReceipt {
  ImportReceipt receipt;
  std::vector<FileBinding> targets;  // each published file as rechecked, in receipt order
};

// InvalidRequest unless `profile_folder` ends in `profile` and
// `nonce_store_path` is its parent's authority/provider-nonce.sqlite3.
// `ledger` holds what the publication registered, and each target is
// rechecked through the ledger's own hold on it (a second descriptor would
// conflict with that hold's lock); `source_fingerprint` is the import's
// fingerprint. The record is written once (an identical one
// counts as written). Changed for a target outside the import's roles and
// places, one that differs from its record, is a source file or a second
// link to one, or appears twice; Platform when a target or folder cannot
// be bound. The backup and its source are rechecked before and after.
StorageResult<CopyImportReceipt> record_copy_import_receipt(PermittedBackup& backup, CopyWorkingSet* working_set,
                                                            std::string_view profile_folder,
                                                            std::string_view nonce_store_path,
                                                            std::string_view source_fingerprint,
                                                            PublicationLedger& ledger);

// The target paths of an app-local profile: InvalidRequest unless the
// profile folder's last component is exactly `profile` and the nonce store
// is its parent's authority/provider-nonce.sqlite3.
StorageStatus check_copy_import_targets(std::string_view profile_folder, std::string_view nonce_store_path);

// The backup's hold on what it read: the earlier profile's folder, and the
// working set's source and side files as recorded (an absent one still
// absent). Changed or Platform on a difference.
StorageStatus recheck_copy_import_sources(PermittedBackup& backup, CopyWorkingSet* working_set);

}  // namespace bw
