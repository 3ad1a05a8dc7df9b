#pragma once
// Small checks and encoders of the texts the signed protocols and the
// marketplace records carry. Lengths are byte counts and every character
// class is a set of ASCII bytes; nothing is trimmed, folded or normalised.
// (The premium receipt helpers live with the premium scope.)

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/protocol/installation_signer.h"
#include "core/util/result.h"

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

// 1 to 20 digits, no leading zero, a non-zero value that fits 64 bits.
bool is_positive_decimal_u64(std::string_view text);

// Exactly `length` bytes of 0-9 a-f.
bool is_lower_hex_text(std::string_view text, std::size_t length);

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

// SHA-256 as 64 lowercase hex characters.
std::string digest_hex_sha256(std::string_view bytes);

// Unpadded base64url of the buffer, which is wiped and released.
std::string encode_base64url_owned(std::vector<std::uint8_t> bytes);

// The object's `signature` member (a string, strict unpadded base64url of
// exactly 64 bytes; Signature otherwise) verifies by strict Ed25519 with
// `key` over the canonical JSON of the object without it (Unencodable when
// that cannot be formed, Signature when it does not verify).
ValueStatus verify_signature_member(const Json& object, const Ed25519PublicKey& key);

}  // namespace bw
