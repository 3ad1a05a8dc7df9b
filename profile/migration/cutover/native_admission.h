#pragma once
// A profile that the cutover recovery finished, as the profile handle holds
// it: the verified files of the interrupted cutover, the profile's credential
// layout and the installation it belongs to, and a usable flag. It is
// admitted again, on the handle's store, before and after every operation;
// the first failure clears the flag for good, so the profile must then be
// admitted anew. Admission only reads.

#include <memory>

#include "profile/migration/cutover/cutover_file_set.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/initialization/credential_layout.h"
#include "profile/open_profile/load/profile_load_checks.h"
#include "profile/store/database/customer_database.h"

namespace bw {

struct ProfileState;

struct NativeAdmission {
  CutoverFileSet files;
  CredentialLayout layout;  // its identity is the installation's binding
  bool usable = true;
};

// In this order, the first failure ending it and clearing the usable flag: a
// cleared flag (Platform Mismatch, nothing else checked); the store's
// recheck; the layout's bindings (Platform); the cutover file set; the
// earlier schema's rig policies (any row: Profile CutoverRequired); the
// native store readmitted. Gives the snapshot without its executions.
StorageResult<ProfileState> admit_native_profile(NativeAdmission& admission, CustomerDatabase& store);

// The exclusive lock (Revoked), then the verified profile of `installation`;
// a Database, Io or InUse failure of the load withdraws the store's trust.
ProfileResult<ProfileState> readmit_native_store(CustomerDatabase& store, const IdentityBinding& installation);

// The handle of a recovered profile: admit_native_profile on both sides of
// every body, and a body failing with Database, Io, InUse or Revoked clears
// the admission's flag too. The admission is shared with the caller. The
// handle reads the selected credentials through the admission's layout
// (ProfileHandle::recorded_credentials).
StorageResult<ProfileHandle> admit_native_admission(CustomerDatabase store, const UserProtection& protection,
                                                    std::shared_ptr<NativeAdmission> admission,
                                                    ProfileLoadChecks checks = profile_load_checks());

}  // namespace bw
