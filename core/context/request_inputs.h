#pragma once
// Checked constructors of request inputs read from public marketplace pages.
// Each refuses with Identity (kind 2) when an input breaks a rule; the
// challenge inputs are in context_challenge.h, the market-demand cohort in
// checkin/market_demand.h.

#include <string>

#include "core/context/context_failure.h"

namespace bw {

// A plain decimal of 1 to 40 bytes (1 to 24 integer digits, optionally '.'
// and 1 to 12 fraction digits) in canonical form: no leading integer zeros,
// no trailing fraction zeros, no fraction of only zeros.
ContextResult<std::string> parse_decimal_text(std::string text);

}  // namespace bw
