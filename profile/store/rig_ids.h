#pragma once
// The one text of a rig id across the profile store: ASCII digits only, no
// sign, no leading zero, a value from 1 to 2^64 - 1.

#include <cstdint>
#include <string>
#include <string_view>

#include "profile/profile_error.h"

namespace bw {

ProfileResult<std::string> parse_canonical_rig_id(std::string_view text);
ProfileResult<std::uint64_t> parse_rig_number(std::string_view text);

}  // namespace bw
