#pragma once
// Which credential selection a profile has, asked at every opening: none,
// or the committed one with its files held open. An interrupted first
// selection is rolled forward only when recovery is asked for. Nothing is
// deleted; files are only opened, verified and renamed.

#include <optional>

#include "profile/initialization/native_profile.h"
#include "profile/initialization/selection_records.h"

namespace bw {

// A replacement whose transaction committed has its pending marker renamed
// to its final name and the new selection loaded; one that did not commit
// is refused with RecoveryRequired (this build does not roll it forward).
StorageResult<std::optional<CommittedSelection>> resolve_credential_selection(CustomerDatabase& store,
                                                                              NativeProfileFiles& files,
                                                                              bool recovery_permitted);

// The selection the row commits, every file under its final name.
StorageResult<CommittedSelection> open_committed_selection(CustomerDatabase& store, NativeProfileFiles& files,
                                                           const SelectionMarker& row);

// The published file of `temporary`: under `final_path` when that exists
// (the temporary name must then be gone), else still under its temporary
// name; the identity must be the recorded one (RecoveryRequired).
StorageResult<BoundFile> locate_published_file(const FileBinding& temporary, std::string_view final_path);

}  // namespace bw
