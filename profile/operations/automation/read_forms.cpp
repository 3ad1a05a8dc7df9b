#include "profile/operations/automation/read_forms.h"

#include "profile/open_profile/load/checked_profile_reads.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"

namespace bw::read_forms_detail {

ProfileResult<std::uint64_t> full_form_admit(CustomerDatabase& store, const ProfileAdmission& admission,
                                             const ProfileLoadChecks& checks) {
  auto state = load_checked_state(store, admission, checks);
  if (!state) return Err{state.error()};
  return state->snapshot.generation;
}

ProfileResult<std::uint64_t> snapshot_form_admit(CustomerDatabase& store, const ProfileAdmission& admission,
                                                 const ProfileLoadChecks& checks, SnapshotBodyLoad load) {
  if (auto locked = confirm_exclusive_lock(store); !locked) return Err{locked.error()};
  if (load == SnapshotBodyLoad::None) return std::uint64_t{0};
  auto snapshot = load_verified_profile_snapshot(store.connection(), admission.binding, admission.context, checks);
  if (!snapshot) return Err{snapshot.error()};
  return snapshot->snapshot.generation;
}

StorageStatus snapshot_form_first_read(ProfileHandle& handle) {
  auto first = handle.read_profile_snapshot();
  if (!first) return Err{first.error()};
  return Ok<StorageError>();
}

}  // namespace bw::read_forms_detail
