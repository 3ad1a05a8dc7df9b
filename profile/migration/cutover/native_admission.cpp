/*
 * Admits a recovered profile again and again on the store its handle holds. admit_native_admission
 * builds the handle and gives it a check and a clear callback, which share one NativeAdmission.
 * The check runs the ordered file, layout and store tests; either callback can clear the usable
 * flag, and nothing here sets it again. After that, each admission fails at once without touching
 * the disk or the store.
 */
#include "profile/migration/cutover/native_admission.h"

#include <utility>

#include "profile/migration/cutover/cutover_files.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/store/schema/legacy_policies.h"

namespace bw {
namespace {

// Files and bindings come before the queries, so rows are read only from a store that is still the
// bound one. The caller clears the flag on failure; this function leaves it alone.
StorageResult<ProfileState> checks_in_order(NativeAdmission& admission, CustomerDatabase& store) {
  BW_TRY_STATUS(recheck_customer_database(store));
  BW_TRY_STATUS(check_profile_layout_bindings(admission.layout));
  BW_TRY_STATUS(verify_cutover_file_set(admission.files));
  BW_TRY_AS(storage_error, auto policies, read_legacy_rig_policies(store.connection()));
  if (!policies.empty()) return storage_error(ProfileError{ProfileErrorKind::CutoverRequired});
  BW_TRY_AS(storage_error, auto state, readmit_native_store(store, admission.layout.identity));
  return state;
}

}  // namespace

StorageResult<ProfileState> admit_native_profile(NativeAdmission& admission, CustomerDatabase& store) {
  if (!admission.usable) return cutover_mismatch();
  auto state = checks_in_order(admission, store);
  // Clearing it here covers each failure of the sequence, including one that might pass on a
  // retry.
  if (!state) admission.usable = false;
  return state;
}

ProfileResult<ProfileState> readmit_native_store(CustomerDatabase& store, const IdentityBinding& installation) {
  // The lock is confirmed first, since a snapshot read without it could be changed by another
  // process at once.
  BW_TRY_STATUS(confirm_exclusive_lock(store));
  auto state = load_verified_profile_snapshot(store.connection(), installation);
  if (!state) {
    distrust_on_failure(store, state.error());
    return Err{state.error()};
  }
  return state;
}

StorageResult<ProfileHandle> admit_native_admission(CustomerDatabase store, const UserProtection& protection,
                                                    std::shared_ptr<NativeAdmission> admission,
                                                    ProfileLoadChecks checks) {
  if (!admission) return storage_error(StorageErrorKind::InvalidRequest);
  ProfileAdmission identity{admission->layout.identity, &protection, {}};
  // Captures the shared pointer by value, so the admission lives as long as the handle's
  // callbacks. The loaded state is dropped; only success or failure counts.
  auto check = [admission](CustomerDatabase& db) -> StorageStatus {
    BW_TRY_STATUS(admit_native_profile(*admission, db));
    return Ok<StorageError>();
  };
  auto clear = [admission] { admission->usable = false; };
  BW_TRY(auto handle,
         ProfileHandle::admit_checked_store(AdmissionKind::NativeAdmission, std::move(store), std::move(identity),
                                            std::move(check), std::move(clear), std::move(checks)));
  // Only the address is kept, so the protection object must outlive the handle.
  const UserProtection* keys = &protection;
  handle.set_recorded_credentials([admission, keys] { return read_layout_credentials(admission->layout, *keys); });
  return handle;
}

}  // namespace bw
