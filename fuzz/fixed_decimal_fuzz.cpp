// Canonical decimals of the pricing protocol: an accepted text is written
// back byte for byte from its 10^-18 value, and the 12-digit reader returns
// its input or refuses it.
#include <string>

#include "core/protocol/value_formats.h"
#include "core/util/fixed_decimal.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/scaled_decimal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  auto value = bw::parse_fixed18_decimal(text);
  if (value) FUZZ_CHECK(bw::fuzz::write_scaled_decimal(*value, bw::kFixed18One, 18) == text);
  auto scaled = bw::parse_decimal_scaled_e12(text);
  if (scaled) FUZZ_CHECK(value && *scaled == text);
  return 0;
}
