// The rig list page parser over arbitrary page bodies; the first byte picks
// the page number so later pages' record rules are reached too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/public_pages/rig_list_page.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto page = static_cast<std::uint16_t>(1 + data[0] % 41);
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)bw::parse_rig_list_page(body, bw::MarketCurrency::BTC, page);
  return 0;
}
