#pragma once
// The exact readings of the texts the owner types or the window passes back:
// decimal identifiers, whole numbers and the decimal rule of every USD,
// percent and economics field. Each gives nothing on any failure; the caller
// owns the sentence it shows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bw {

// The text without Unicode white space at either end; nothing when the text
// is not UTF-8.
std::optional<std::string_view> trim_white_space(std::string_view text);

// An optional leading "+", then one or more ASCII digits and nothing else,
// within 64 bits. No white space is removed.
std::optional<std::uint64_t> parse_decimal_identifier(std::string_view text);

// The canonical decimal text of a non-negative amount: white space trimmed,
// one leading "$" allowed, at most one full stop and 12 fraction digits,
// leading zeros of the integer part and trailing zeros of the fraction
// dropped ("$007.500" is "7.5", ".5" is "0.5", "5." is "5").
// At most 18 integer digits (after the leading zeros), as every stored
// amount and bound holds; a longer text gives nothing.
std::optional<std::string> check_economics_decimal(std::string_view text);

// Whether the text is written as an amount (digits, at most one full stop,
// one leading "$") whose integer part holds more than the 18 digits an
// amount may.
bool decimal_too_long(std::string_view text);

// Whether the text is written as an amount whose fraction holds more than
// the 12 digits an amount may (every digit typed counts, trailing zeros too).
bool fraction_too_long(std::string_view text);

// Whether the text is written as a whole number (an optional leading "+",
// then ASCII digits) that is larger than `max`, however many digits it has.
bool whole_number_above(std::string_view text, std::uint64_t max);

}  // namespace bw
