#pragma once
// The small text forms of the listing-update records: decimal amounts, the
// lower-case hash units and printable ASCII bounds. Texts are never
// normalised; every test is made on the bytes as written.

#include <cstddef>
#include <string_view>

namespace bw {

// At most 64 bytes: 1 to 30 integer digits without a leading zero (a lone 0
// allowed), optionally '.' and 1 to 18 digits. Trailing fraction zeros pass.
bool is_decimal_amount(std::string_view text);

// An amount that holds nothing but '0' and '.' (only meaningful after
// is_decimal_amount).
bool is_zero_amount(std::string_view text);

// Exactly "hash", "kh", "mh", "gh", "th", "ph" or "eh".
bool is_listing_hash_unit(std::string_view text);

// min to max bytes, each from 0x20 to 0x7E.
bool is_printable_ascii(std::string_view text, std::size_t min, std::size_t max);

}  // namespace bw
