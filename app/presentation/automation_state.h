#pragma once
// Whether automatic pricing is turned on, as the stored automation head says.

#include "profile/handle/profile_handle.h"

namespace bw {

// False when the head cannot be read or no head exists.
bool is_automation_enabled(ProfileHandle& handle);

}  // namespace bw
