#include "profile/operations/automation/read_forms.h"

#include "profile/store/checked_profile_reads.h"
#include "profile/store/verified_profile_load.h"

namespace bw::read_forms_detail {

Err<StoreError> revoked() { return store_error(ProfileError{ProfileErrorKind::Revoked}); }

ProfileResult<std::uint64_t> full_form_admit(ProfileAccess& access) {
  auto state = load_checked_state(access.database(), access.admission(), access.load_checks());
  if (!state) {
    access.body_failed(state.error());
    return Err{state.error()};
  }
  return state->snapshot.generation;
}

ProfileResult<std::uint64_t> snapshot_form_admit(ProfileAccess& access, SnapshotBodyLoad load) {
  CustomerDatabase& database = access.database();
  auto admitted = [&]() -> ProfileResult<std::uint64_t> {
    if (auto locked = confirm_exclusive_lock(database); !locked) return Err{locked.error()};
    if (load == SnapshotBodyLoad::None) return std::uint64_t{0};
    auto snapshot =
        load_verified_profile_snapshot(database.connection(), access.admission().binding, access.load_checks());
    if (!snapshot) {
      distrust_on_failure(database, snapshot.error());
      return Err{snapshot.error()};
    }
    return snapshot->generation;
  }();
  if (!admitted) access.body_failed(admitted.error());
  return admitted;
}

void reader_failed(ProfileAccess& access, const ProfileError& error) {
  distrust_on_failure(access.database(), error);
  access.body_failed(error);
}

}  // namespace bw::read_forms_detail
