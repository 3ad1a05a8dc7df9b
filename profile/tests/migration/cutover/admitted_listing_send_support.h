#pragma once
// A send reservation's store part for the bracket's tests: the exclusive
// lock, no earlier schema's rig policies left (CutoverRequired), then
// inside one immediate transaction the verified profile of the admitted
// installation; only once all of that passed is the bracket told so and
// `send` run with the loaded state. The transaction writes nothing and
// ends with the reservation.

#include <functional>

#include "profile/migration/cutover/admitted_listing_send.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/store/schema/legacy_policies.h"

namespace bw::cutover_test {

template <class T>
StorageResult<T> reserve_on_verified_store(CustomerDatabase& store, const ProfileAdmission& admission,
                                           SendVerification& verification,
                                           const std::function<StorageResult<T>(const ProfileState&)>& send) {
  if (auto locked = confirm_exclusive_lock(store); !locked) return storage_error(locked.error());
  SqliteConnection& db = store.connection();
  auto policies = read_legacy_rig_policies(db);
  if (!policies) {
    distrust_on_failure(store, policies.error());
    return storage_error(policies.error());
  }
  if (!policies->empty()) return storage_error(ProfileError{ProfileErrorKind::CutoverRequired});
  auto transaction = SqliteTransaction::begin_immediate(db);
  if (!transaction) {
    distrust_on_failure(store, transaction.error());
    return storage_error(transaction.error());
  }
  auto state = load_verified_profile(db, admission.binding, admission.context);
  if (!state) {
    distrust_on_failure(store, state.error());
    return storage_error(state.error());  // the transaction rolls back
  }
  verification.passed();
  auto reserved = send(*state);
  if (!reserved) return reserved;
  if (auto committed = transaction->commit(); !committed) {
    distrust_on_failure(store, committed.error());
    return storage_error(committed.error());
  }
  return reserved;
}

}  // namespace bw::cutover_test
