#pragma once
// The numbers that the public pages show as text: small counts, rental
// hours and hash rates. Decimals stay canonical decimal texts throughout;
// nothing here goes through floating point.

#include <cstdint>
#include <string>
#include <string_view>

#include "client/public_pages/page_parse_error.h"

namespace bw {

enum class HashRateUnit : std::uint8_t { H = 0, K = 1, M = 2, G = 3, T = 4, P = 5, E = 6 };

// A hash rate as a canonical decimal amount and its unit letter.
struct HashRate {
  std::string amount;
  HashRateUnit unit = HashRateUnit::H;
  friend bool operator==(const HashRate&, const HashRate&) = default;
};

// 1 to 7 ASCII digits (leading zeros allowed), or Number.
PageResult<std::uint32_t> parse_small_count(std::string_view text);

// A cell such as "<span>24hrs</span>": the count before the first "hrs".
// Structure without "hrs", Number when the text before it is no count.
PageResult<std::uint32_t> parse_rental_hours(std::string_view cell);

// "850T", "850Th/s", "1.5P" or a plain zero; Format for a missing or unknown
// unit, Number for an amount that is no decimal.
PageResult<HashRate> parse_hash_rate_text(std::string_view text);

}  // namespace bw
