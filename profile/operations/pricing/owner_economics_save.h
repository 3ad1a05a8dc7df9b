#pragma once
// The local save of one rig's owner economics: a LocalSet event signed for
// the economics journal at the next generation, as one profile write.

#include <cstdint>
#include <string_view>

#include "core/economics/owner_economics.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

struct ProfileState;

// Conflict for a stale generation and Overflow at 2^53 - 1 (inside the
// write, before anything is signed); Binding for a rig id that is not a
// canonical decimal, a key that cannot be opened or a document that cannot
// be digested. A rig without economics starts at local revision 1.
StorageResult<ProfileState> save_owner_economics(ProfileHandle& handle, std::uint64_t expected_generation,
                                               std::string_view rig_id, const OwnerEconomicsWire& economics,
                                               std::uint64_t recorded_at);

}  // namespace bw
