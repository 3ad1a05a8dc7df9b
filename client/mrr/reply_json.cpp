#include "client/mrr/reply_json.h"

#include "core/json/strict_json.h"

namespace bw {

std::optional<Json> parse_mrr_reply_json(std::string_view text) {
  JsonReadRules rules;
  rules.fractions = true;
  rules.repeated_keeps_last = false;
  rules.negative_zero = true;  // -0 is JSON, read as 0 like -0.0
  return parse_json_with_rules(text, rules);
}

}  // namespace bw
