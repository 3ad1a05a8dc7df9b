// Drives every scanner of the public page HTML reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/public_pages/html_reader.h"
#include "client/public_pages/page_values.h"

// No result is checked, so a target failure means a crash, a hang or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The view carries a length and no closing NUL, so scanners must stop at size.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)bw::find_unique_div_by_class(text, "rig-market-summary-row");
  // Attributes come from elements the scanner found.
  if (auto divs = bw::find_elements(text, "div")) {
    for (const auto& d : *divs) (void)bw::has_class(d.attributes, "marketplace-stat-card");
  }
  (void)bw::find_single_element_text(text, "h3");
  (void)bw::parse_attributes(text);
  (void)bw::parse_rental_hours(text);
  (void)bw::parse_hash_rate_text(text);
  (void)bw::parse_small_count(text);
  return 0;
}
