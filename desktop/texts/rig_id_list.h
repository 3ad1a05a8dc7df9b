#pragma once
// Rig-ID list texts as the owner types them: IDs separated by commas,
// semicolons or white space.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw {

// Every piece 1 to 20 ASCII digits without a leading zero, 1 to 1000 pieces;
// the IDs come back in rig-ID order (by length, then bytes) without
// duplicates. Nothing when any piece breaks the rule or there is none.
std::optional<std::vector<std::string>> collect_rig_id_list(std::string_view text);

// The first ID as typed, when the whole text is a valid list.
std::optional<std::string> first_policy_rig_id(std::string_view text);

}  // namespace bw
