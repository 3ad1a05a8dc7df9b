/*
 * Plain byte tests that the record checks build on: amounts are scanned once from the left, and
 * nothing is converted to a number.
 */
#include "core/listing/listing_values.h"
#include "core/util/ascii.h"

#include <array>

namespace bw {
bool is_decimal_amount(std::string_view text) {
  // The longest passing form is 30 + 1 + 18 = 49 bytes, so this cap just turns long input away
  // before the scan.
  if (text.empty() || text.size() > 64) return false;
  std::size_t i = 0;
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  const std::size_t integer_digits = i;
  if (integer_digits == 0 || integer_digits > 30) return false;
  // "0.5" has one integer digit and passes; "00.5" stops here.
  if (integer_digits > 1 && text[0] == '0') return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  ++i;
  const std::size_t fraction_start = i;
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  const std::size_t fraction_digits = i - fraction_start;
  return i == text.size() && fraction_digits >= 1 && fraction_digits <= 18;
}

bool is_zero_amount(std::string_view text) {
  for (char c : text) {
    if (c != '0' && c != '.') return false;
  }
  // Empty text also ends up here as true, hence the need for is_decimal_amount first.
  return true;
}

bool is_listing_hash_unit(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kUnits = {"hash", "kh", "mh", "gh",
                                                             "th",   "ph", "eh"};
  for (auto unit : kUnits) {
    if (text == unit) return true;
  }
  return false;
}

bool is_printable_ascii(std::string_view text, std::size_t min, std::size_t max) {
  if (text.size() < min || text.size() > max) return false;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) return false;
  }
  return true;
}

}  // namespace bw
