// The market cards parser over arbitrary page bodies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/public_pages/market_cards.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)bw::parse_market_cards(body, bw::MarketCurrency::BTC);
  return 0;
}
