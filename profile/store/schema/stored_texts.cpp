/*
 * Checks stored texts by recomputing the digest or parsing the decimal.
 */
#include "profile/store/schema/stored_texts.h"

#include "core/protocol/value_formats.h"
#include "core/util/sha.h"

namespace bw {

bool matches_sha256_hex(std::string_view text, std::string_view bytes) { return text == sha256_hex(bytes); }

bool fits_twelve_fraction_digits(std::string_view text) {
  const std::size_t point = text.find('.');
  // For "0.1234567890123" this gives 15 - 1 - 1 = 13, so the text does not fit.
  return point == std::string_view::npos || text.size() - point - 1 <= 12;
}

ProfileResult<std::string> checked_decimal_text(std::string_view text) {
  if (!parse_fixed18_decimal(text)) return profile_error(ProfileErrorKind::Corrupt);
  return std::string(text);
}

}  // namespace bw
