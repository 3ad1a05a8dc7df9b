#pragma once
// The checks that re-admit a natively initialized profile before and after
// every operation. They only read: nothing is written, repaired or retried.

#include "profile/initialization/native_profile.h"
#include "profile/store/storage_error.h"

namespace bw {

// The store recheck; the intent, identity and database markers' digests and
// the identity file's binding; the completion record read again and equal
// to the intent, the open database and generation 0 (RecoveryRequired).
StorageStatus verify_native_initialization(CustomerDatabase& store, NativeProfileFiles& files);
inline StorageStatus verify_native_initialization(NativeProfile& profile) {
  return verify_native_initialization(profile.store, profile.files);
}

// verify_native_initialization, the initialization row, and the credential
// state agreeing with the files: "not_configured" with no selection file,
// no selection table and no credential file. A "selected" row needs a held
// selection, which this build does not hold yet: RecoveryRequired.
StorageStatus verify_credential_state(CustomerDatabase& store, NativeProfileFiles& files);
inline StorageStatus verify_credential_state(NativeProfile& profile) {
  return verify_credential_state(profile.store, profile.files);
}

// Whether bw_native_credential_selection exists (InUse or Database on an
// engine failure).
StorageResult<bool> credential_selection_table_exists(CustomerDatabase& store);

}  // namespace bw
