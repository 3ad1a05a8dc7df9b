#pragma once
// The canonical economic amount: the one spelling of every owner-economics
// amount. 1 to 18 integer digits (no leading 0 unless the part is "0"), then
// optionally '.' and 1 to 12 fraction digits whose last is not 0. Its value
// counts units of 10^-12 in an unsigned 128-bit integer and is at most
// 10^30 - 1. Distinct from the 18-fraction-digit decimals of the pricing
// protocol.

#include <string>
#include <string_view>

#include "core/economics/core_error.h"
#include "core/economics/economics_read_error.h"
#include "core/json/json_fwd.h"
#include "core/util/fixed_decimal.h"

namespace bw {

// The same 128-bit type as Fixed18, here counting units of 10^-12.
using EconomicUnits = Fixed18;

inline constexpr EconomicUnits kEconomicUnitsPerOne =
    static_cast<EconomicUnits>(1'000'000'000'000ULL);

// True when `text` satisfies the amount grammar, byte for byte.
bool is_canonical_economic_amount(std::string_view text);

// The text of a JSON string that satisfies the grammar. Another JSON type
// fails as WrongType; a text that breaks the grammar fails as Custom with
// "canonical economic amount required".
EconomicsReadResult<std::string> decode_canonical_economic_amount(const Json& value);

// The value of an amount text in units of 10^-12; Amount for a byte that is
// not a digit or a value that does not fit. Never fails on a grammatical text.
CoreResult<EconomicUnits> parse_economic_amount(std::string_view text);

// The amount parses and is not zero.
bool economic_amount_is_positive(std::string_view text);
// The amount parses and is below one (10^12 units).
bool economic_amount_is_below_one(std::string_view text);

}  // namespace bw
