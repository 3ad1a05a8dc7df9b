#pragma once
// The listing-update domain digests the stage checks take over raw payload
// values.

#include <string>

#include "core/json/json.h"
#include "core/protocol/pricing_failure.h"

namespace bw {

// Digest of a settle payload under "installation-authenticated-readback-settlement".
PricingResult<std::string> settlement_readback_digest(const Json& settle_payload);

// Digest of a readback value under "listing-snapshot", without reading it.
PricingResult<std::string> readback_value_digest(const Json& readback);

}  // namespace bw
