/*
 * Maps a currency byte to its code by table position: 0 gives BTC, 4 BCH, 5 nothing.
 */
#include "app/presentation/pricing_currency.h"

#include <array>

namespace bw {

std::optional<std::string_view> pricing_currency_code(std::uint8_t index) {
  static constexpr std::array<std::string_view, 5> kCodes = {"BTC", "LTC", "ETH", "DOGE", "BCH"};
  if (index >= kCodes.size()) return std::nullopt;
  return kCodes[index];
}

}  // namespace bw
