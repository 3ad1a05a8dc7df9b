#pragma once
// The files a copy import read: the earlier profile's store, its side
// files and payloads, the auxiliary stores, and the snapshot's own copies.
// No published file may be one of them (or a second link to one).

#include <vector>

#include "platform/files/file_binding.h"
#include "profile/backup/permitted_backup.h"
#include "profile/migration/import/import_publication.h"
#include "profile/migration/import/working_set_copy.h"

namespace bw {

// Appends the working set's bindings to `list`: the source database held
// for reading, each side file that existed, in suffix order, and the
// copy's database file. Nothing for a store copied without a working set.
std::vector<FileBinding> export_store_bindings(const CopyWorkingSet* working_set, std::vector<FileBinding> list);

// In this order: the source store's database file, the backup's database
// copy and manifest, the working set's bindings, the source of every
// payload the backup found, then each auxiliary store and its side files.
// `working_set` is the one the backup's source store was copied into, or
// null when the backup was made in place.
std::vector<FileBinding> collect_source_bindings(const PermittedBackup& backup, const CopyWorkingSet* working_set);

// The identities a publication ledger compares against.
std::vector<FileIdentity> source_identities_of(const std::vector<FileBinding>& bindings);

}  // namespace bw
