#pragma once
// A signed pricing reply that passed its checks, owned by the caller; later
// steps read what they need from `value`.

#include <string>

#include "core/json/json.h"

namespace bw {

struct VerifiedPricingReply {
  std::string text;      // the reply text exactly as received
  Json value;            // the parsed reply
  bool at_time = false;  // checked against the current time (live), not re-read from storage
};

}  // namespace bw
