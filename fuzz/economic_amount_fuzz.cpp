// Economic amounts: the grammar check, the JSON reader and the parser agree,
// and an accepted text is written back byte for byte from its 10^-12 value.
#include <string>

#include "core/economics/economic_amount.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/scaled_decimal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  const bool canonical = bw::is_canonical_economic_amount(text);
  auto decoded = bw::decode_canonical_economic_amount(bw::Json(std::string(text)));
  FUZZ_CHECK(decoded.ok() == canonical);
  if (!canonical) return 0;
  FUZZ_CHECK(*decoded == text);
  auto units = bw::parse_economic_amount(text);
  FUZZ_CHECK(units.ok());
  FUZZ_CHECK(bw::fuzz::write_scaled_decimal(*units, bw::kEconomicUnitsPerOne, 12) == text);
  FUZZ_CHECK(bw::economic_amount_is_positive(text) == (*units != 0));
  FUZZ_CHECK(bw::economic_amount_is_below_one(text) == (*units < bw::kEconomicUnitsPerOne));
  return 0;
}
