#pragma once
// Checks of the digest and decimal texts the profile keeps. The digest text
// itself is core's sha256_hex.

#include <string>
#include <string_view>

#include "profile/profile_error.h"

namespace bw {

// True when `text` is exactly sha256_hex(bytes): an uppercase digit never matches.
bool matches_sha256_hex(std::string_view text, std::string_view bytes);

// True without a ".", or with at most 12 bytes after the first one (whatever
// they are: the scope check reads them itself).
bool fits_twelve_fraction_digits(std::string_view text);

// An owned copy of a canonical decimal with at most 18 fraction digits, or
// Corrupt (a trailing fraction zero is not canonical).
ProfileResult<std::string> checked_decimal_text(std::string_view text);

}  // namespace bw
