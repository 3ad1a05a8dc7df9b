// Canonical decimals of the pricing protocol: an accepted text is written
// back byte for byte from its 10^-18 value, and the 12-digit reader returns
// its input or refuses it.
#include <string>

#include "core/protocol/value_formats.h"
#include "core/util/fixed_decimal.h"
#include "fuzz/fuzz_check.h"

namespace {

std::string write_fixed18(bw::Fixed18 value) {
  std::string text = bw::u128_to_string(value / bw::kFixed18One);
  const bw::Fixed18 fraction = value % bw::kFixed18One;
  if (fraction != 0) {
    const std::string digits = bw::u128_to_string(fraction);
    std::string padded(18 - digits.size(), '0');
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
  auto value = bw::parse_fixed18_decimal(text);
  if (value) FUZZ_CHECK(write_fixed18(*value) == text);
  auto scaled = bw::parse_decimal_scaled_e12(text);
  if (scaled) FUZZ_CHECK(value && *scaled == text);
  return 0;
}
