#pragma once
// Fixed-point decimal amounts: units of 10^-18 in an unsigned 128-bit integer.
// Every canonical decimal (at most 18 integer and 18 fraction digits) is below
// 10^36 and so fits without overflow.

#include <cstdint>
#include <string>

namespace bw {

// __extension__ keeps -Wpedantic quiet about the GCC/Clang 128-bit type;
// write Fixed18 (not the builtin's name) everywhere else.
__extension__ typedef unsigned __int128 Fixed18;

inline constexpr Fixed18 kFixed18One = static_cast<Fixed18>(1'000'000'000'000'000'000ULL);

// Decimal digits of an unsigned 128-bit value (tests and diagnostics).
std::string u128_to_string(Fixed18 value);

// The canonical decimal text of an amount in units of 10^-12: the integer
// digits, then '.' and up to 12 fraction digits without trailing zeros.
std::string price_units_text(Fixed18 units);

}  // namespace bw
