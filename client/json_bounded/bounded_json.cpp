#include "client/json_bounded/bounded_json.h"

#include "core/json/strict_json.h"

namespace bw {

Result<Json, BoundedJsonError> parse_json_value_bounded(std::string_view text,
                                                        std::size_t limit) {
  if (text.size() > limit) return Err{BoundedJsonError::TooLong};
  // The shared reader refuses a byte-order mark and NUL bytes, repeated
  // names and anything after the value; the public side's limits and number
  // rules are these.
  JsonReadRules rules;
  rules.fractions = true;
  rules.finite_fractions_only = true;
  rules.negative_zero = true;
  rules.max_depth = kMaxBoundedJsonDepth;
  rules.max_array_elements = kMaxBoundedJsonArrayElements;
  rules.max_object_members = kMaxBoundedJsonObjectMembers;
  auto value = parse_json_with_rules(text, rules);
  if (!value) return Err{BoundedJsonError::Malformed};
  return std::move(*value);
}

}  // namespace bw
