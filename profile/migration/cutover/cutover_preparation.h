#pragma once
// The first stage of a cutover: it decides the mode from the source store,
// checks the store, proves the selected credentials still read, writes
// cutover-intent.json, makes sure the profile has a credential selector
// (publishing one staged for this attempt when it had none), writes
// selector-complete.json and checks the whole once more. The customer
// database is not changed; nothing written is removed on a failure.

#include <cstdint>
#include <optional>

#include "platform/credentials/selector_record.h"
#include "profile/migration/cutover/cutover_intent.h"
#include "profile/migration/cutover/cutover_source.h"

namespace bw {

struct PreparedCutover {
  CutoverIntent intent;
  CutoverSource source;
  DigestedFile intent_file;               // cutover-intent.json
  DigestedFile selector_completion_file;  // selector-complete.json
};

// Side files: InvalidRequest. No native profile objects: adopt_legacy; a
// schema-2 profile: recutover at its verified generation; a schema-1
// profile: schema_v2 at its verified generation; any other version
// Unsupported.
StorageResult<PreparedCutover> begin_profile_cutover(CutoverSource source, std::uint64_t requested_at);

StorageResult<PreparedCutover> prepare_cutover(CutoverSource source, CutoverMode mode, std::uint64_t requested_at);

// The same, reopening the selector an interrupted attempt staged (`staged`)
// instead of staging a new one; given while a selector exists: Changed.
StorageResult<PreparedCutover> prepare_cutover_for_recovery(CutoverSource source, CutoverMode mode,
                                                            std::uint64_t requested_at,
                                                            std::optional<SelectorRecord> staged);

// The layout recheck, both files against their digests, and the intent's
// profile, database and backup digest against the source (Changed).
StorageStatus check_prepared_cutover(PreparedCutover& prepared);

}  // namespace bw
