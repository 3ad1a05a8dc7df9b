#include "profile/store/schema/stored_texts.h"

#include "core/util/sha.h"

namespace bw {

bool matches_sha256_hex(std::string_view text, std::string_view bytes) { return text == sha256_hex(bytes); }

bool fits_twelve_fraction_digits(std::string_view text) {
  const std::size_t point = text.find('.');
  return point == std::string_view::npos || text.size() - point - 1 <= 12;
}

}  // namespace bw
