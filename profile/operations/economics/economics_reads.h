#pragma once
// What the pricing controller reads of a rig's journaled owner economics.

#include <optional>
#include <string_view>

#include "profile/economics/economics_state.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

// None for a rig never saved. A failure of the economics read itself (an
// invalid rig id is Binding) keeps the handle usable.
StorageResult<std::optional<economics::RigEconomicsView>> load_owner_economics(ProfileHandle& handle,
                                                                               std::string_view rig_id);

// Whether the service has acknowledged the rig's current local economics:
// no put open, and the local owner document digest present and equal byte
// for byte to the one of the service head.
bool economics_acknowledged(const economics::RigEconomicsView& view) noexcept;

}  // namespace bw
