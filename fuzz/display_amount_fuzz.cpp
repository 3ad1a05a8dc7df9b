// Display texts from outside (history details, service sentences) with
// estimates inserted: the result always holds the whole input in order, and
// each insertion is one parenthesised estimate.
#include <string>

#include "desktop/view_models/display_amounts.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  bw::DisplayRateSet set{100, {{"USD", 1.0}, {"EUR", 0.9}, {"GBP", 0.8}, {"BTC", 1e-5}, {"LTC", 0.01},
                               {"ETH", 4e-4}, {"DOGE", 10.0}, {"BCH", 0.002}}};
  const std::string out = bw::format_display_amount({set, 100}, text, "EUR");
  // Removing every inserted " (...)" gives the input back: check that the
  // input is a subsequence of the output.
  std::size_t at = 0;
  for (const char c : out) {
    if (at < text.size() && c == text[at]) ++at;
  }
  FUZZ_CHECK(at == text.size());
  FUZZ_CHECK(out.size() >= text.size());
  return 0;
}
