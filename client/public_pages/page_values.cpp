/*
 * Turns the pages' number texts into typed values or an error code. parse_rental_hours strips the
 * markup and leaves the digits to parse_small_count, while parse_hash_rate_text takes the unit off
 * the right end and leaves the amount to parse_decimal_text.
 */
#include "client/public_pages/page_values.h"

#include "client/public_pages/html_reader.h"
#include "core/context/request_inputs.h"
#include "core/util/ascii.h"

namespace bw {

PageResult<std::uint32_t> parse_small_count(std::string_view text) {
  if (text.empty() || text.size() > 7 || !all_ascii_digits(text)) {
    return Err{PageParseError::Number};
  }
  // At most seven digits: the value fits.
  return static_cast<std::uint32_t>(*ascii_digits_value(text));
}

PageResult<std::uint32_t> parse_rental_hours(std::string_view cell) {
  BW_TRY(auto text, html_to_text(cell));
  const auto hrs = text.find("hrs");
  if (hrs == std::string::npos) return Err{PageParseError::Structure};
  // The digits must touch "hrs": "24hrs" gives 24, but "24 hrs" leaves "24 " and so Number.
  return parse_small_count(std::string_view(text).substr(0, hrs));
}

PageResult<HashRate> parse_hash_rate_text(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return Err{PageParseError::Format};
  }
  // Tested before the unit, because a zero may stand without one; it always comes out in H.
  if (auto zero = parse_decimal_text(std::string(text)); zero && *zero == "0") {
    return HashRate{"0", HashRateUnit::H};
  }
  // "850Th/s" becomes "850T" here; the switch then reads T and "850" is left as the amount.
  if (text.size() >= 3 && text.substr(text.size() - 3) == "h/s") text.remove_suffix(3);
  if (text.empty()) return Err{PageParseError::Format};
  HashRateUnit unit{};
  switch (text.back()) {
    case 'H': unit = HashRateUnit::H; break;
    case 'K': unit = HashRateUnit::K; break;
    case 'M': unit = HashRateUnit::M; break;
    case 'G': unit = HashRateUnit::G; break;
    case 'T': unit = HashRateUnit::T; break;
    case 'P': unit = HashRateUnit::P; break;
    case 'E': unit = HashRateUnit::E; break;
    default: return Err{PageParseError::Format};
  }
  text.remove_suffix(1);
  auto amount = parse_decimal_text(std::string(text));
  if (!amount) return Err{PageParseError::Number};
  return HashRate{std::move(*amount), unit};
}

}  // namespace bw
