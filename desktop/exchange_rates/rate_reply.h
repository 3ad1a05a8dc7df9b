#pragma once
// The exchange-rate service's reply, read strictly: status 200, a usable
// `age` header, a body of at most 1 MiB holding eight USD-based rates as
// decimal strings. Anything else is no rates at all; nothing of a refused
// reply is kept.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/exchange_rates/display_rates.h"

namespace bw {

inline constexpr std::size_t kMaxRateBodyBytes = 1'048'576;
inline constexpr std::string_view kRatesPath = "/v2/exchange-rates?currency=USD";

// Absent: 0. Present: visible ASCII, an optional '+', decimal digits within
// 64 bits; nothing for anything else. The first of repeated fields counts.
std::optional<std::uint64_t> read_age_header(const std::optional<std::string>& value);

// The eight rates of the body, or nothing.
std::optional<std::map<std::string, double>> read_rate_body(std::string_view body);

// The whole reply as received at `now` (Unix seconds): the rates and the
// moment they were current, or nothing.
std::optional<DisplayRateSet> read_rate_reply(std::uint16_t status, const std::optional<std::string>& age,
                                              std::string_view body, std::uint64_t now);

}  // namespace bw
