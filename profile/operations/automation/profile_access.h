#pragma once
// What the automation operations need of the worker's profile handle: its
// usable flag, its kind's admission check, the connection and admitted
// identity its bodies run on, the snapshot read and the one write entry.
// The handle implements it; every admission and revocation rule that is the
// handle's own (the write's keep-usable kinds, the store flags of a cutover
// or native admission) stays behind these calls.

#include <cstdint>

#include "profile/mutation/profile_mutation.h"
#include "profile/profile_error.h"
#include "profile/store/customer_database.h"
#include "profile/store/profile_load_checks.h"
#include "profile/store/profile_snapshot.h"
#include "profile/store/store_error.h"

namespace bw {

class ProfileAccess {
 public:
  virtual ~ProfileAccess() = default;

  virtual bool usable() const = 0;
  // Clears the usable flag for good.
  virtual void revoke() = 0;
  // The admission check of the handle's kind, run before and after a body.
  virtual StoreStatus admission_check() = 0;
  // The kind's connection, identity binding and load checks for a body.
  virtual CustomerDatabase& database() = 0;
  virtual const ProfileAdmission& admission() const = 0;
  virtual const ProfileLoadChecks& load_checks() const = 0;
  // A body failed: a committed-cutover or native-admission store clears its
  // own usable flag on Database, Io, InUse and Revoked.
  virtual void body_failed(const ProfileError& error) = 0;

  virtual StoreResult<ProfileSnapshot> read_profile_snapshot() = 0;
  // The mutation is applied inside one BEGIN IMMEDIATE transaction; the
  // handle decides whether a failure leaves it usable.
  virtual StoreResult<ProfileSnapshot> commit_profile_mutation(std::uint64_t expected_generation,
                                                               ProfileMutation mutation) = 0;
};

}  // namespace bw
