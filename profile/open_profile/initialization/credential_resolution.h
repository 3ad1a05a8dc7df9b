#pragma once
// Which credential selection a profile has, asked at every opening: none,
// or the committed one with its files held open. An interrupted first
// selection is rolled forward only when recovery is asked for. Nothing is
// deleted; files are only opened, verified and renamed.

#include <optional>
#include <string>

#include "profile/open_profile/initialization/native_profile.h"
#include "profile/open_profile/initialization/selection_records.h"

namespace bw {

// A replacement whose transaction committed has its pending marker renamed
// to its final name and the new selection loaded; one that did not commit
// is rolled forward when recovery is asked for and its replaced marker is
// the committed row, and refused with RecoveryRequired otherwise.
StorageResult<std::optional<CommittedSelection>> resolve_credential_selection(CustomerDatabase& store,
                                                                              NativeProfileFiles& files,
                                                                              bool recovery_permitted);

// The selection the row commits, every file under its final name; with
// `moved_attempt` (a replacement being rolled forward) its credential and
// selector files may also lie under that attempt's moved-aside names.
StorageResult<CommittedSelection> open_committed_selection(CustomerDatabase& store, NativeProfileFiles& files,
                                                           const SelectionMarker& row,
                                                           std::optional<std::string> moved_attempt = std::nullopt);

// The file of `identity` under `moved_path` or `final_path` (looked at in
// that order); none, or both, is RecoveryRequired.
StorageResult<BoundFile> locate_moved_file(const FileBinding& identity, std::string_view final_path,
                                           std::string_view moved_path);

// Finishes a replacement whose transaction did not commit: the current
// files moved aside, the new ones published, the commit, the pending marker
// renamed.
StorageResult<CommittedSelection> complete_credential_replacement(CustomerDatabase& store, NativeProfileFiles& files,
                                                                  CommittedSelection current,
                                                                  SelectionIntent pending,
                                                                  DigestedFile pending_file);

// The published file of `temporary`: under `final_path` when that exists
// (the temporary name must then be gone), else still under its temporary
// name; the identity must be the recorded one (RecoveryRequired).
StorageResult<BoundFile> locate_published_file(const FileBinding& temporary, std::string_view final_path);

}  // namespace bw
