/*
 * Loads and verifies the profile for a read without opening a transaction. load_checked_state
 * confirms the lock, lets load_admitted run the guard, the load and the binding check, and applies
 * the store's trust rule to whatever error comes back.
 */
#include "profile/open_profile/load/checked_profile_reads.h"

#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/signed_records/installation_binding_check.h"
#include "profile/store/schema/legacy_policies.h"

namespace bw {
namespace {

ProfileResult<ProfileState> load_admitted(CustomerDatabase& database, const ProfileAdmission& admission,
                                          const ProfileLoadChecks& checks) {
  SqliteConnection& connection = database.connection();
  BW_TRY(auto legacy, read_legacy_rig_policies(connection));
  if (!legacy.empty()) return profile_error(ProfileErrorKind::CutoverRequired);
  BW_TRY(auto state, load_verified_profile(connection, admission.binding, admission.context, checks));
  // Tested before the dereference below: an admission without protection ends as Binding, though
  // only after the whole load has passed.
  if (admission.protection == nullptr) return profile_error(ProfileErrorKind::Binding);
  BW_TRY_STATUS(verify_installation_binding(*admission.protection, state.custody_blob,
                                            admission.binding));
  return state;
}

}  // namespace

ProfileResult<ProfileState> load_checked_state(CustomerDatabase& database, const ProfileAdmission& admission,
                                               const ProfileLoadChecks& checks) {
  BW_TRY_STATUS(confirm_exclusive_lock(database));
  auto state = load_admitted(database, admission, checks);
  if (!state) distrust_on_failure(database, state.error());
  return state;
}

}  // namespace bw
