#pragma once
// The checks that re-admit a natively initialized profile before and after
// every operation. They only read: nothing is written, repaired or retried.

#include "profile/open_profile/initialization/native_profile.h"

namespace bw {

// The store recheck; the intent, identity and database markers' digests and
// the identity file's binding; the completion record read again and equal
// to the intent, the open database and generation 0 (RecoveryRequired).
StorageStatus verify_native_initialization(CustomerDatabase& store, NativeProfileFiles& files);
inline StorageStatus verify_native_initialization(NativeProfile& profile) {
  return verify_native_initialization(profile.store, profile.files);
}

// verify_native_initialization, the initialization row, and the credential
// state agreeing with the files: "not_configured" with no held selection, no
// selection file, no selection table and no credential file; "selected"
// with a held selection whose files and row still verify.
StorageStatus verify_credential_state(CustomerDatabase& store, NativeProfileFiles& files);
inline StorageStatus verify_credential_state(NativeProfile& profile) {
  return verify_credential_state(profile.store, profile.files);
}

// The held selection's intent digest, credential folder, folder and
// database bindings, credential and selector files, and committed row.
StorageStatus verify_credential_selection_files(CustomerDatabase& store, NativeProfileFiles& files,
                                                CommittedSelection& selection);

// Whether bw_native_credential_selection exists (InUse or Database on an
// engine failure).
StorageResult<bool> credential_selection_table_exists(CustomerDatabase& store);

}  // namespace bw
