/*
 * Joins rig ids with commas and a final "and" behind a singular or plural word, keeping an empty
 * list empty.
 */
#include "app/pricing/rig_list_text.h"

#include <cstddef>

namespace bw {

std::string rig_list_text(const std::vector<std::string>& rig_ids) {
  if (rig_ids.empty()) return {};
  std::string text = rig_ids.size() == 1 ? "rig " : "rigs ";
  for (std::size_t i = 0; i < rig_ids.size(); ++i) {
    if (i > 0) text += i + 1 == rig_ids.size() ? " and " : ", ";
    text += rig_ids[i];
  }
  return text;
}

}  // namespace bw
