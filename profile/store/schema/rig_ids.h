#pragma once
// The profile store's view of the one rig-id reader (parse_rig_id): a text
// it refuses is a corrupt record here.

#include <cstdint>
#include <string>
#include <string_view>

#include "profile/profile_error.h"

namespace bw {

ProfileResult<std::string> parse_canonical_rig_id(std::string_view text);
ProfileResult<std::uint64_t> parse_rig_number(std::string_view text);

}  // namespace bw
