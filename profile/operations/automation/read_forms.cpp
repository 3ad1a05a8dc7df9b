/*
 * Holds the steps that run before an automation reader: each admit function yields the generation
 * the reader gets, and the first read is the snapshot form's opening step.
 */
#include "profile/operations/automation/read_forms.h"

#include "profile/open_profile/load/checked_profile_reads.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"

namespace bw::read_forms_detail {

ProfileResult<std::uint64_t> full_form_admit(CustomerDatabase& store, const ProfileAdmission& admission,
                                             const ProfileLoadChecks& checks) {
  BW_TRY(auto state, load_checked_state(store, admission, checks));
  return state.snapshot.generation;
}

ProfileResult<std::uint64_t> snapshot_form_admit(CustomerDatabase& store, const ProfileAdmission& admission,
                                                 const ProfileLoadChecks& checks, SnapshotBodyLoad load) {
  BW_TRY_STATUS(confirm_exclusive_lock(store));
  // The 0 means that no profile was loaded, so a reader run with None must not use it as a
  // generation. The lock is confirmed in both cases.
  if (load == SnapshotBodyLoad::None) return std::uint64_t{0};
  BW_TRY(auto snapshot, load_verified_profile_snapshot(store.connection(), admission.binding, admission.context, checks));
  return snapshot.snapshot.generation;
}

StorageStatus snapshot_form_first_read(ProfileHandle& handle) {
  // Only the status matters here; the body loads the profile again when its reader needs it.
  BW_TRY_STATUS(handle.read_profile_snapshot());
  return Ok<StorageError>();
}

}  // namespace bw::read_forms_detail
