// Economic amounts: the grammar check, the JSON reader and the parser agree,
// and an accepted text is written back byte for byte from its 10^-12 value.
#include <string>

#include "core/economics/economic_amount.h"
#include "fuzz/fuzz_check.h"

namespace {

std::string write_units(bw::EconomicUnits value) {
  std::string text = bw::u128_to_string(value / bw::kEconomicUnitsPerOne);
  const bw::EconomicUnits fraction = value % bw::kEconomicUnitsPerOne;
  if (fraction != 0) {
    const std::string digits = bw::u128_to_string(fraction);
    std::string padded(12 - digits.size(), '0');
    padded += digits;
    padded.erase(padded.find_last_not_of('0') + 1);
    text += '.';
    text += padded;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  const bool canonical = bw::is_canonical_economic_amount(text);
  auto decoded = bw::decode_canonical_economic_amount(bw::Json(std::string(text)));
  FUZZ_CHECK(decoded.ok() == canonical);
  if (!canonical) return 0;
  FUZZ_CHECK(*decoded == text);
  auto units = bw::parse_economic_amount(text);
  FUZZ_CHECK(units.ok());
  FUZZ_CHECK(write_units(*units) == text);
  FUZZ_CHECK(bw::economic_amount_is_positive(text) == (*units != 0));
  FUZZ_CHECK(bw::economic_amount_is_below_one(text) == (*units < bw::kEconomicUnitsPerOne));
  return 0;
}
