#pragma once
// Checked constructors of request inputs gathered by the account code or
// read from public marketplace pages. Each refuses with Identity (kind 2)
// when an input breaks a rule; the challenge inputs are in context_challenge.h.

#include <string>

#include "core/context/context_failure.h"
#include "core/checkin/checkin_request.h"

namespace bw {

// An algorithm of 1 to 80 bytes of A-Z a-z 0-9 - . / : _, one of the pricing
// currencies (case-sensitive), and a rig id of 1 to 20 digits without a
// leading zero.
ContextResult<MarketDemandCohort> new_market_demand_cohort(std::string algorithm,
                                                           std::string currency,
                                                           std::string rig_id);

// A plain decimal of 1 to 40 bytes (1 to 24 integer digits, optionally '.'
// and 1 to 12 fraction digits) in canonical form: no leading integer zeros,
// no trailing fraction zeros, no fraction of only zeros.
ContextResult<std::string> parse_decimal_text(std::string text);

}  // namespace bw
