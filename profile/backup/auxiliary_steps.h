#pragma once
// How the steps of the auxiliary stores' hold, check and copy fail: the
// failure of a kind for one store, a platform error's kind, and a SQLite
// step classified after the copy's stop tests. Shared by the files of
// auxiliary_stores.h only.

#include <utility>

#include "platform/files/bound_file.h"
#include "platform/platform_error.h"
#include "profile/backup/auxiliary_stores.h"
#include "profile/backup/copy_control.h"
#include "profile/profile_error.h"

namespace bw::auxiliary_steps {

Err<AuxiliaryFailure> fail(AuxiliaryFailureKind kind, AuxiliaryStoreRole store);
AuxiliaryFailureKind kind_of_platform(PlatformError error);
Err<AuxiliaryFailure> fail(PlatformError error, AuxiliaryStoreRole store);

// Stop tests first, then the step's own outcome.
AuxiliaryStatus classify_step(const CopyControl& control, AuxiliaryStoreRole store, const ProfileStatus& step);

template <class T>
AuxiliaryResult<T> classify_value(const CopyControl& control, AuxiliaryStoreRole store, ProfileResult<T> step) {
  BW_TRY_STATUS(classify_step(control, store, step.ok() ? Ok<ProfileError>() : ProfileStatus(Err{step.error()})));
  return std::move(step).value();
}

bool same_file(const BoundFile& a, const BoundFile& b);

}  // namespace bw::auxiliary_steps
