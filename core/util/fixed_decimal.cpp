/*
 * Writes unsigned 128-bit amounts as decimal text, collecting digits from the lowest up and then
 * reversing them.
 */
#include "core/util/fixed_decimal.h"

#include <algorithm>

namespace bw {

std::string u128_to_string(Fixed18 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string price_units_text(Fixed18 units) {
  constexpr Fixed18 kUnitsPerOne = static_cast<Fixed18>(1'000'000'000'000ULL);
  std::string text = u128_to_string(units / kUnitsPerOne);
  const Fixed18 fraction = units % kUnitsPerOne;
  if (fraction == 0) return text;
  std::string digits = u128_to_string(fraction);
  // Restores the leading zeros: 1'050'000'000'000 units leave 50'000'000'000, padded to
  // 050000000000 and trimmed to give 1.05.
  digits.insert(0, 12 - digits.size(), '0');
  digits.erase(digits.find_last_not_of('0') + 1);
  return text + "." + digits;
}

}  // namespace bw
