/*
 * Copies the candidate price and the decision out of a verified reply, leaving the defaults in
 * place when the reply is not an object.
 */
#include "core/pricing/recommended_price.h"

#include <utility>

#include "core/json/json_values.h"
#include "core/protocol/value_formats.h"

namespace bw {

RecommendedPrice read_recommended_price(const VerifiedPricingReply& reply) {
  RecommendedPrice out;
  if (!reply.value.is_object()) return out;
  if (const std::string* price = text_member(reply.value, "candidate_price")) {
    // A text that does not parse leaves the candidate empty without an error, and the decision is
    // still read.
    if (auto exact = parse_decimal_scaled_e12(*price)) out.candidate = CandidatePrice{std::move(exact).value()};
  }
  const std::string* decision = text_member(reply.value, "decision");
  out.decided_price = decision != nullptr && *decision == "price";
  return out;
}

}  // namespace bw
