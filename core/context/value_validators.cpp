#include "core/context/value_validators.h"

#include <array>

#include "core/json/canonical_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"
#include "core/protocol/value_formats.h"
#include "core/util/base64.h"
#include "core/util/hex.h"
#include "core/util/secret_bytes.h"
#include "core/util/sha.h"
#include "core/util/ascii.h"

namespace bw {
namespace {

struct DecimalParts {
  std::string_view integer;
  std::string_view fraction;
  bool has_point = false;
};

DecimalParts split_decimal(std::string_view text) {
  const auto point = text.find('.');
  if (point == std::string_view::npos) return {text, {}, false};
  return {text.substr(0, point), text.substr(point + 1), true};
}

}  // namespace

ValueResult<std::string> parse_currency(std::string_view text) {
  if (!is_supported_currency(text)) return Err{ValueRefusal::Invalid};
  return std::string(text);
}

ValueResult<std::string> parse_hash_unit(std::string_view text) {
  constexpr std::array<std::string_view, 7> kUnits = {"hash", "kh", "mh", "gh", "th", "ph", "eh"};
  for (const auto unit : kUnits) {
    if (text == unit) return std::string(text);
  }
  return Err{ValueRefusal::Invalid};
}

ValueResult<std::string> parse_decimal_amount(std::string_view text) {
  const DecimalParts p = split_decimal(text);
  const bool ok = text.size() <= 64 && !p.integer.empty() && p.integer.size() <= 30 &&
                  !(p.integer.size() >= 2 && p.integer[0] == '0') && all_ascii_digits(p.integer) &&
                  p.fraction.size() <= 18 && !(p.has_point && p.fraction.empty()) &&
                  all_ascii_digits(p.fraction);
  // A second '.' lands in the fraction and fails its digit rule.
  if (!ok) return Err{ValueRefusal::Amount};
  return std::string(text);
}

bool is_upper_hash_unit(std::string_view text) {
  constexpr std::array<std::string_view, 7> kUnits = {"H", "KH", "MH", "GH", "TH", "PH", "EH"};
  for (const auto unit : kUnits) {
    if (text == unit) return true;
  }
  return false;
}

bool is_canonical_decimal(std::string_view text, bool positive) {
  const DecimalParts p = split_decimal(text);
  if (p.integer.empty() || p.integer.size() > 18 || !all_ascii_digits(p.integer)) return false;
  if (p.integer.size() > 1 && p.integer[0] == '0') return false;
  if (p.has_point) {
    if (p.fraction.empty() || p.fraction.size() > 18 || !all_ascii_digits(p.fraction)) return false;
    if (p.fraction.back() == '0') return false;
  }
  return !(positive && text == "0");
}

bool decimal_at_most(std::string_view a, std::string_view b) {
  const DecimalParts x = split_decimal(a);
  const DecimalParts y = split_decimal(b);
  if (x.integer.size() != y.integer.size()) return x.integer.size() < y.integer.size();
  if (x.integer != y.integer) return x.integer < y.integer;
  constexpr std::size_t kPositions = 18;
  for (std::size_t i = 0; i < kPositions; ++i) {
    const char dx = i < x.fraction.size() ? x.fraction[i] : '0';
    const char dy = i < y.fraction.size() ? y.fraction[i] : '0';
    if (dx != dy) return dx < dy;
  }
  return true;
}

bool is_positive_decimal_u64(std::string_view text) {
  return parse_decimal_id(text).has_value();
}

bool is_lower_hex_text(std::string_view text, std::size_t length) {
  return is_lower_hex(text, length);
}

bool is_strictly_ascending(std::span<const std::string_view> keys) {
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (!(keys[i - 1] < keys[i])) return false;
  }
  return true;
}

bool is_known_region_code(std::string_view text) {
  constexpr std::array<std::string_view, 6> kRegions = {"us-tx",   "us-nw",    "us-east",
                                                        "us-west", "us-south", "us-central"};
  for (const auto region : kRegions) {
    if (text == region) return true;
  }
  return false;
}

std::string digest_hex_sha256(std::string_view bytes) { return sha256_hex(bytes); }

std::string encode_base64url_owned(std::vector<std::uint8_t> bytes) {
  std::string text = base64url_encode(bytes);
  secure_wipe(bytes.data(), bytes.size());
  return text;
}

ValueStatus verify_signature_member(const Json& object, const Ed25519PublicKey& key) {
  if (!object.is_object()) return Err{ValueRefusal::Signature};
  const auto found = object.find("signature");
  if (found == object.end() || !found->is_string()) return Err{ValueRefusal::Signature};
  auto signature = decode_signature_text(found->get_ref<const std::string&>());
  if (!signature) return Err{ValueRefusal::Signature};
  auto bytes = canonical_signing_bytes(object);
  if (!bytes) return Err{ValueRefusal::Unencodable};
  if (!verify_ed25519_strict(key, *bytes, *signature)) return Err{ValueRefusal::Signature};
  return Ok<ValueRefusal>();
}

}  // namespace bw
