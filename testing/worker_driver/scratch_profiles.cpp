/*
 * Creates a profile in the next numbered folder and admits it, passing on the first error.
 */
#include "testing/worker_driver/scratch_profiles.h"

#include <utility>

#include "profile/open_profile/initialization/profile_creation.h"

namespace bw {

// `protection_` uses `parent_` and `random_`, so both must stay declared before it in the class.
ScratchProfiles::ScratchProfiles(std::string parent)
    : parent_(std::move(parent)), protection_(parent_ + "/user-key", random_) {}

StorageResult<std::unique_ptr<HandleProfile>> ScratchProfiles::make() {
  // The number goes up even if creation fails, so a retry gets a fresh folder.
  auto native = initialize_new_profile(protection_, random_, parent_ + "/profile-" + std::to_string(++made_));
  if (!native) return Err{native.error()};
  auto admitted = admit_for_initialization(std::move(*native), protection_);
  if (!admitted) return Err{admitted.error()};
  return std::make_unique<HandleProfile>(std::move(admitted->handle), std::move(admitted->files));
}

}  // namespace bw
