#pragma once
// The bracket around one listing-update send reservation, for every kind of
// profile handle: the handle's admission, the reservation on the handle's
// store and identity, the admission again. A refusal that concerns this send
// only, made after the reservation had verified the profile (a stop among
// them), keeps the handle usable; every other failure revokes it.

#include <functional>
#include <utility>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/store/database/customer_database.h"

namespace bw {

// What the reservation tells the bracket: its checks of the store and the
// profile passed, so a later refusal is about the send.
class SendVerification {
 public:
  void passed() { passed_ = true; }
  bool has_passed() const { return passed_; }

 private:
  bool passed_ = false;
};

template <class T>
using AdmittedSendReservation =
    std::function<StorageResult<T>(CustomerDatabase&, const ProfileAdmission&, SendVerification&)>;

// Revoked on an unusable handle; the kind's admission, the reservation, the
// admission again, the first failure ending it (a reservation made before a
// failing after-admission is dropped). A reservation failure is reported to
// the handle (Database, Io, InUse and Revoked also clear a committed
// cutover's or a native admission's own flag).
template <class T>
StorageResult<T> reserve_admitted_listing_send(ProfileHandle& handle, const AdmittedSendReservation<T>& reserve) {
  if (!handle.usable()) return storage_error(ProfileError{ProfileErrorKind::Revoked});
  SendVerification verification;
  auto run = [&]() -> StorageResult<T> {
    BW_TRY_STATUS(handle.check_admission());
    auto reserved = reserve(handle.store(), handle.admission(), verification);
    if (!reserved) {
      if (reserved.error().kind == StorageErrorKind::Profile) handle.body_failed(reserved.error().profile);
      return Err{reserved.error()};
    }
    BW_TRY_STATUS(handle.check_admission());
    return std::move(*reserved);
  }();
  const auto keeps = [](const StorageError& error) {
    return write_failure_keeps_handle(error) || error.kind == StorageErrorKind::Cancelled;
  };
  if (!run && !(verification.has_passed() && keeps(run.error()))) handle.revoke();
  return run;
}

}  // namespace bw
