#pragma once
// The first stage of a cutover: it decides the mode from the source store,
// checks the store, proves the selected credentials still read, writes
// cutover-intent.json, makes sure the profile has a credential selector
// (publishing one staged for this attempt when it had none), writes
// selector-complete.json and checks the whole once more. The customer
// database is not changed; nothing written is removed on a failure.

#include <array>
#include <cstdint>
#include <optional>

#include "platform/credentials/selector_record.h"
#include "profile/migration/cutover/cutover_intent.h"
#include "profile/migration/cutover/cutover_source.h"
#include "profile/migration/upgrade/profile_upgrade.h"
#include "profile/store/schema/profile_schema_version.h"

namespace bw {

// The native profile versions a cutover starts from, each with the mode it
// takes: version 1 is loaded by its own load and upgraded in place
// (schema_v2), the current version loaded verified and cut over again
// (recutover). A version not listed is Unsupported; a store without the
// native profile is adopted (adopt_legacy).
struct CutoverSourceVersion {
  std::uint32_t version = 0;
  CutoverModeKind mode = CutoverModeKind::Recutover;

  friend bool operator==(const CutoverSourceVersion&, const CutoverSourceVersion&) = default;
};
inline constexpr std::array kCutoverSourceVersions{
    CutoverSourceVersion{kProfileUpgradeToV2.from, CutoverModeKind::SchemaV2},
    CutoverSourceVersion{kProfileSchemaVersion2, CutoverModeKind::Recutover},
};
static_assert(kCutoverSourceVersions.back().version == kProfileSchemaVersion &&
                  kCutoverSourceVersions.back().mode == CutoverModeKind::Recutover,
              "a cutover must read the current profile version to cut it over again: a new version lists it "
              "here last and gives the one before it the mode of its upgrade "
              "(profile/migration/cutover/cutover_preparation.h and .cpp, "
              "profile/migration/cutover/cutover_transaction.cpp, profile/migration/cutover/cutover_intent.h); "
              "docs/DEVELOPING.md lists the rest");

struct PreparedCutover {
  CutoverIntent intent;
  CutoverSource source;
  DigestedFile intent_file;               // cutover-intent.json
  DigestedFile selector_completion_file;  // selector-complete.json
};

// Side files: InvalidRequest. No native profile objects: adopt_legacy; a
// profile of a version kCutoverSourceVersions lists: its mode, at its
// verified generation; any other version Unsupported.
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
