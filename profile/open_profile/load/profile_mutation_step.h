#pragma once
// The one step a checked write runs inside its transaction, named without
// the state it is handed, for declarations that only pass a step along.

#include <functional>

#include "profile/profile_error.h"

namespace bw {

struct ProfileWriteContext;

using ProfileMutationStep = std::function<ProfileStatus(ProfileWriteContext&)>;

}  // namespace bw
