#pragma once
// Publication of a copy import's verified snapshot into the app-local
// profile: the database copy, the payloads under their profile names, the
// sealed journal segments and the auxiliary stores, each by the journaled
// publication (so that a rerun takes over what an interrupted one left),
// sealed by the import's receipt. Nothing is written into the snapshot or the earlier profile.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/random.h"
#include "profile/migration/import/copy_import_receipt.h"
#include "profile/migration/import/working_set_copy.h"

namespace bw {

// How an import publishes. An import that an earlier version of the
// application began, and whose records carry that version's fingerprint,
// is finished in that version's form: every copied payload under its
// source's own name (the selector included), only the nonce store of the
// auxiliary stores, and a missing one made anew without a journal.
enum class CopyImportForm : std::uint8_t { Current, Earlier };

// InvalidRequest for target paths outside the layout (see
// check_copy_import_targets) or a profile folder that is the earlier
// profile's or lies inside it, or it inside the profile folder; the
// backup's recheck; Io when the profile folder cannot be made (an existing
// folder is taken); Changed when a bound folder is not where its path
// says, or a published file is one of the files the import read. An
// earlier profile without a nonce store gets a new one, published empty
// and then given its schema. A failure leaves what was published for the
// rerun.
StorageResult<CopyImportReceipt> publish_copy_import(PermittedBackup& backup, CopyWorkingSet* working_set,
                                                     std::string_view profile_folder,
                                                     std::string_view nonce_store_path,
                                                     std::string_view source_fingerprint, RandomSource& random,
                                                     CopyImportForm form = CopyImportForm::Current);

// Where the earlier form put a copied payload in the app-local profile: a
// completed shutdown receipt into the receipts folder (made when
// `make_folders`), the rest beside the database, each under the name it had.
StorageResult<std::string> copy_import_payload_destination(std::string_view profile_folder, const PayloadEntry& entry,
                                                           const OpaqueCopyCoverage& copy, bool make_folders);

// The snapshot of the shared nonce store, when the earlier profile had one.
std::optional<StoreSnapshotCoverage> copy_import_nonce_store(const PermittedBackup& backup);

}  // namespace bw
