// The rig scope the window shows for a preparation, by the preparation's
// own rule.


#include "app/account/preparation/preparation_scope.h"

namespace bw {

std::optional<std::vector<std::string>> preparation_rig_scope(const std::vector<std::string>& rig_ids) {
  return normalize_rig_id_list(rig_ids);
}

}  // namespace bw
