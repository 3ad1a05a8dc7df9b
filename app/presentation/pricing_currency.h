#pragma once
// The pricing currency code: one byte indexing BTC, LTC, ETH, DOGE, BCH.

#include <cstdint>
#include <optional>
#include <string_view>

namespace bw {

// The upper-case code text; nothing for a byte past the table.
std::optional<std::string_view> pricing_currency_code(std::uint8_t index);

}  // namespace bw
