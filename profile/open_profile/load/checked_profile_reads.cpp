#include "profile/open_profile/load/checked_profile_reads.h"

#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/signed_records/installation_binding_check.h"
#include "profile/store/schema/legacy_policies.h"

namespace bw {
namespace {

ProfileResult<ProfileState> load_admitted(CustomerDatabase& database, const ProfileAdmission& admission,
                                          const ProfileLoadChecks& checks) {
  SqliteConnection& connection = database.connection();
  auto legacy = read_legacy_rig_policies(connection);
  if (!legacy) return Err{legacy.error()};
  if (!legacy->empty()) return profile_error(ProfileErrorKind::CutoverRequired);
  auto state = load_verified_profile(connection, admission.binding, admission.context, checks);
  if (!state) return Err{state.error()};
  if (admission.protection == nullptr) return profile_error(ProfileErrorKind::Binding);
  if (auto bound = verify_installation_binding(*admission.protection, state->custody_blob,
                                               admission.binding);
      !bound) {
    return Err{bound.error()};
  }
  return state;
}

}  // namespace

ProfileResult<ProfileState> load_checked_state(CustomerDatabase& database, const ProfileAdmission& admission,
                                               const ProfileLoadChecks& checks) {
  if (auto locked = confirm_exclusive_lock(database); !locked) return Err{locked.error()};
  auto state = load_admitted(database, admission, checks);
  if (!state) distrust_on_failure(database, state.error());
  return state;
}

}  // namespace bw
