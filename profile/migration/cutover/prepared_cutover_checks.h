#pragma once
// The checks a recovery applies to an interrupted attempt's intent and
// manifest before it relies on them: the intent's own values and its
// bindings to the opened store, and the manifest's identifying members and
// restore restrictions. Pure: the caller has read and bound the files.
// Every failure is the mismatch error unless stated otherwise.

#include <string_view>

#include "core/json/json_fwd.h"
#include "platform/files/file_binding.h"
#include "profile/migration/cutover/cutover_intent.h"

namespace bw {

// Same volume serial and file index, paths equal by components.
bool binding_matches(const FileBinding& recorded, const FileBinding& actual);

// In this order: schema 1; attempt 32 lowercase hex; the backup's attempt
// equal; the backup digest 64 lowercase hex; requested_at at least 1 (as a
// signed 64-bit number); profile and database equal to the store's bound
// folder and file; the manifest binding's path the backup folder joined
// with manifest.json; the manifest size 1 to 33,554,432; last the
// installation, whose failure is Profile Binding.
StorageStatus check_cutover_intent(const CutoverIntent& intent, const FileBinding& profile_folder,
                                   const FileBinding& database, std::string_view backup_folder);

// The publication rules on their own: with no earlier selector, a
// publication whose metadata hashes to the recorded digest and a protected
// selection; with one, neither publication nor digest. The selector record
// itself is checked against the bound folder and credential file by the
// caller.
StorageStatus check_intent_publication(const CutoverIntent& intent);

// The manifest's top level against the intent: exactly the 23 members, then
// schema, contract, attempt, purpose, the two set flags, the profile,
// database and installation bindings, the two folder names and the seven
// restrictions in their order.
StorageStatus check_manifest_top_level(const Json& manifest, const CutoverIntent& intent);

}  // namespace bw
