#pragma once
// The value forms that the signed protocols and the marketplace records carry
// again and again: identifiers, hex texts, currency codes and hash units,
// numeric identifiers, decimals, region codes and times. Lengths are byte
// counts and every character class is a set of ASCII bytes; texts are
// compared byte for byte everywhere and nothing is trimmed or folded.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/pricing_failure.h"
#include "core/util/fixed_decimal.h"
#include "core/util/hex.h"
#include "core/util/result.h"
#include "core/util/sha.h"

namespace bw {

// Refusal kinds of this family; numbered as the listing records number the
// same refusals, so their kinds pass through unchanged.
enum class ValueRefusal : std::uint8_t {
  Unencodable = 0,  // the signing bytes could not be formed
  Invalid = 1,      // not one of the accepted codes or forms
  Signature = 2,    // missing, undecodable or failing signature
  Amount = 4,       // an amount text that breaks the decimal rules
};

template <class T>
using ValueResult = Result<T, ValueRefusal>;
using ValueStatus = Status<ValueRefusal>;

// A token: 1 to 128 bytes of A-Z a-z 0-9 - _.
bool is_token_identifier(std::string_view text);

// An opaque identifier (request, challenge and recommendation ids): a token
// of at least 16 bytes.
bool is_opaque_id(std::string_view text);

// A wide identifier: 1 to 128 bytes of A-Z a-z 0-9 - . / : @ _.
bool is_wide_identifier(std::string_view text);

// A wire identifier (account ids and other texts that travel to the
// service): 1 to 128 bytes of A-Z a-z 0-9 - . : @ _ (a wide identifier
// without the solidus).
bool is_wire_identifier(std::string_view text);

// Exactly BTC, LTC, ETH, BCH or DOGE.
bool is_supported_currency(std::string_view text);

// All four absent, or all four present and each a 64-character lowercase hex digest.
bool are_authority_digests_valid(const std::optional<std::string>& economics_reference,
                                 const std::optional<std::string>& effective_settings_digest,
                                 const std::optional<std::string>& commercial_policy_digest,
                                 const std::optional<std::string>& fx_reference);

// 1 to 18 digits, the first not 0; an owned copy, or Mismatch.
PricingResult<std::string> parse_numeric_id(std::string_view text);

// A decimal identifier: 1 to 20 ASCII digits, the first not 0; its value is
// not bounded.
bool is_decimal_id(std::string_view text);

// The value of a decimal identifier that is at most `max`, or nothing.
std::optional<std::uint64_t> parse_decimal_id(std::string_view text,
                                              std::uint64_t max = UINT64_MAX);
// A decimal identifier whose value fits 64 bits (never zero: no leading 0).
inline bool is_positive_decimal_u64(std::string_view text) {
  return parse_decimal_id(text).has_value();
}

// The one reader of a rig id's text, in every layer: 1 to 20 ASCII digits,
// no sign, no leading zero, a value from 1 to 2^64 - 1. A rig never has two
// texts ("+7" and "07" are not rig 7).
inline std::optional<std::uint64_t> parse_rig_id(std::string_view text) {
  return parse_decimal_id(text);
}

// A canonical decimal as a fixed-point amount in units of 10^-18, or Decimal.
PricingResult<Fixed18> parse_fixed18_decimal(std::string_view text);

// A canonical decimal with at most 12 fraction digits, returned as its
// canonical text (byte for byte the input), or Decimal.
PricingResult<std::string> parse_decimal_scaled_e12(std::string_view text);

// Time elapsed on the monotonic clock since `earlier`; zero when not in the past.
std::chrono::steady_clock::duration elapsed_since(std::chrono::steady_clock::time_point earlier);
// The same measured against a given `now` (no clock read).
std::chrono::steady_clock::duration elapsed_since(std::chrono::steady_clock::time_point earlier,
                                                  std::chrono::steady_clock::time_point now);

// Every element smaller than the next, compared unsigned.
bool is_strictly_increasing(std::vector<std::uint64_t> values);

// Adjacent keys strictly ascending byte by byte (a proper prefix first);
// lists of zero or one key are ascending.
bool is_strictly_ascending(std::span<const std::string_view> keys);
// The same over records keyed by a text member.
template <class Record, class KeyOf>
bool is_strictly_ascending(const std::vector<Record>& records, KeyOf key_of) {
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (!(std::string_view(key_of(records[i - 1])) < std::string_view(key_of(records[i])))) {
      return false;
    }
  }
  return true;
}

// One of "us-tx", "us-nw", "us-east", "us-west", "us-south", "us-central".
bool is_known_region_code(std::string_view text);

// Exactly BTC, LTC, ETH, BCH or DOGE; an owned copy, or Invalid.
ValueResult<std::string> parse_currency(std::string_view text);
// Exactly "hash", "kh", "mh", "gh", "th", "ph" or "eh"; a copy, or Invalid.
ValueResult<std::string> parse_hash_unit(std::string_view text);
// At most 64 bytes; 1 to 30 integer digits without a leading zero (a lone 0
// allowed), optionally '.' and 1 to 18 digits; a copy, or Amount.
ValueResult<std::string> parse_decimal_amount(std::string_view text);

// Exactly "H", "KH", "MH", "GH", "TH", "PH" or "EH".
bool is_upper_hash_unit(std::string_view text);

// The one spelling of a decimal: 1 to 18 integer digits without a leading
// zero (a lone 0 allowed), optionally '.' and 1 to 18 digits not ending in 0;
// with `positive`, "0" itself is refused.
bool is_canonical_decimal(std::string_view text, bool positive);

// For two canonical decimals: a <= b, digit by digit (fractions over at
// most 18 positions), without converting them to numbers.
bool decimal_at_most(std::string_view a, std::string_view b);

// Unpadded base64url of the buffer, which is wiped and released.
std::string encode_base64url_owned(std::vector<std::uint8_t> bytes);

// 1 to 80 bytes of A-Z a-z 0-9 - . : _ that the sensitive-text screen passes.
bool is_safe_context_label(std::string_view text);

}  // namespace bw
