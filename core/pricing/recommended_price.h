#pragma once
// The price a verified recommendation carries, read once in its exact form:
// the candidate price as the canonical decimal the service signed (at most 12
// fraction digits) and whether the service decided to price. Apply reads the
// price from here, never from the reply's members.

#include <optional>
#include <string>

#include "core/protocol/verified_reply.h"

namespace bw {

struct CandidatePrice {
  std::string text;  // canonical decimal, at most 12 fraction digits
};

struct RecommendedPrice {
  // None when the reply carries no candidate price, or one that is not a
  // canonical decimal with at most 12 fraction digits.
  std::optional<CandidatePrice> candidate;
  bool decided_price = false;  // the decision is "price"
};

RecommendedPrice read_recommended_price(const VerifiedPricingReply& reply);

}  // namespace bw
