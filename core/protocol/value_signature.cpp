#include "core/protocol/value_signature.h"

#include <algorithm>

#include "core/json/canonical_json.h"
#include "core/json/json_values.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"
#include "core/protocol/value_formats.h"

namespace bw {
namespace {

// The steps shared by both checks, in their order: the decoded signature,
// the signing bytes, and only then the 64-byte rule.
struct SignedParts {
  Ed25519Signature signature{};
  std::string message;
};

PricingResult<SignedParts> signed_parts(const Json& value) {
  const std::string* text = text_member(value, "signature");
  if (text == nullptr) return Err{PricingFailure::Signature};
  auto bytes = decode_signature_bytes(*text);
  if (!bytes) return Err{PricingFailure::Signature};
  auto message = canonical_signing_bytes(value);
  if (!message.ok()) return Err{PricingFailure::Malformed};
  SignedParts parts;
  if (bytes->size() != parts.signature.size()) return Err{PricingFailure::Signature};
  std::copy(bytes->begin(), bytes->end(), parts.signature.begin());
  parts.message = std::move(message).value();
  return parts;
}

}  // namespace

PricingStatus verify_value_signature(const Json& value, const Ed25519PublicKey& key) {
  BW_TRY(auto parts, signed_parts(value));
  if (!verify_ed25519_strict_memoized(key, parts.message, parts.signature)) {
    return Err{PricingFailure::Signature};
  }
  return Ok<PricingFailure>();
}

PricingStatus verify_keyed_value_signature(const Json& value, const TrustedKeySet& keys) {
  const std::string* key_id = text_member(value, "signing_key_id");
  if (key_id == nullptr || !is_wide_identifier(*key_id)) return Err{PricingFailure::Mismatch};
  const Ed25519PublicKey* key = keys.find(*key_id);
  if (key == nullptr) return Err{PricingFailure::Signature};
  BW_TRY(auto parts, signed_parts(value));
  if (!verify_ed25519_strict(*key, parts.message, parts.signature)) {
    return Err{PricingFailure::Signature};
  }
  return Ok<PricingFailure>();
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
