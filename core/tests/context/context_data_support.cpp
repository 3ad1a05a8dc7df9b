/*
 * Reads context data in two steps, syntax first and members second, with a failed parse giving an
 * empty result instead of an error.
 */
#include "core/tests/context/context_data_support.h"

#include "core/json/strict_json.h"

namespace bw::context_test {

Json observed_listing_to_value(const ObservedListing& l) {
  return Json{{"rig_id", l.rig_id}, {"name", l.name}, {"algorithm", l.algorithm}};
}

std::optional<ContextData> read_context_data(std::string_view text) {
  auto tree = parse_strict_json(text);
  if (!tree) return std::nullopt;
  return context_data_from_value(*tree);
}

}  // namespace bw::context_test
