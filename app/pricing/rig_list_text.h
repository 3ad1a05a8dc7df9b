#pragma once
// The rigs a pricing sentence names, as the owner reads them in one line.

#include <string>
#include <vector>

namespace bw {

// "rig 7", "rigs 7 and 9", "rigs 7, 9 and 11"; empty for no rig.
std::string rig_list_text(const std::vector<std::string>& rig_ids);

}  // namespace bw
