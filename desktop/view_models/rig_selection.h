#pragma once
// The owner's rig selection in the window: the rig list it belongs to and
// the chosen rig IDs.

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bw {

struct RigSelection {
  std::optional<std::string> key;
  std::set<std::string> rig_ids;  // each once, in byte order

  std::vector<std::string> list() const { return {rig_ids.begin(), rig_ids.end()}; }
};

}  // namespace bw
