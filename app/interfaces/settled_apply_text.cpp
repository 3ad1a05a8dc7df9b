/*
 * Builds the sentence and its separate fields from the same arguments, so the two agree on rig and
 * price.
 */
#include "app/interfaces/settled_apply_text.h"

namespace bw {

std::string settled_apply_sentence(std::string_view rig_id, std::string_view price) {
  std::string text = "Applied and settled rig ";
  text.append(rig_id).append(" at ").append(price).append(".");
  return text;
}

SettledApply settled_apply(std::string_view rig_id, std::string_view price, std::string_view currency,
                           std::string_view unit) {
  // Values follow the struct's field order; all are strings, so a swapped pair would still
  // compile.
  return SettledApply{settled_apply_sentence(rig_id, price), std::string(rig_id), std::string(price),
                      std::string(currency), std::string(unit)};
}

}  // namespace bw
