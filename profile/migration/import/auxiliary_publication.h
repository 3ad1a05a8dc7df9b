#pragma once
// Publication of an import's auxiliary stores into their app-local places:
// each snapshot copy the backup holds goes through the journaled publication
// step, and an import without a nonce store still leaves an empty one.

#include <string_view>
#include <vector>

#include "core/util/random.h"
#include "profile/backup/auxiliary_stores.h"
#include "profile/migration/import/import_publication.h"

namespace bw {

// Appends the identities of every store file and snapshot copy of the set,
// so that no published file can be one of them.
void collect_database_file_bindings(const AuxiliaryStoreSet& set, std::vector<FileIdentity>& sources);

// The set is rechecked before and after (Auxiliary on failure). Each
// present store goes to its place (provider-budget.sqlite3 and
// alerts.sqlite3 in the profile folder, the nonce store at
// `nonce_store_path`); a missing nonce store is published as an empty file
// by the same journaled protocol, and a rerun also takes that file once
// prepare_published_nonce_store has given it its schema.
StorageStatus publish_auxiliary_databases(AuxiliaryStoreSet& set, std::string_view profile_folder,
                                          std::string_view nonce_store_path, PublicationLedger& ledger,
                                          RandomSource& random);

// Gives the nonce store its schema where it has none (an empty file as
// published for an earlier profile without one): the migration's own
// backup of the new profile takes a nonce store only with its schema. The
// file stays the one published.
StorageStatus prepare_published_nonce_store(std::string_view nonce_store_path);

}  // namespace bw
