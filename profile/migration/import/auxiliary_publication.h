#pragma once
// Publication of an import's auxiliary stores into their app-local places:
// each snapshot copy the backup holds goes through the journaled publication
// step, and an import without a nonce store still leaves an empty one.

#include <string_view>
#include <vector>

#include "core/util/random.h"
#include "profile/backup.h"
#include "profile/migration/import/import_publication.h"
#include "profile/store.h"

namespace bw {

// Appends the identities of every store file and snapshot copy of the set,
// so that no published file can be one of them.
void collect_database_file_bindings(const AuxiliaryStoreSet& set, std::vector<FileIdentity>& sources);

// The set is rechecked before and after (Auxiliary on failure).
StorageStatus publish_auxiliary_databases(AuxiliaryStoreSet& set, std::string_view profile_folder,
                                          std::string_view nonce_store_path, PublicationLedger& ledger,
                                          RandomSource& random);

}  // namespace bw
