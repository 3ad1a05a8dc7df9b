/*
 * Checks a request's own signature in order of shape, canonical form and Ed25519, and returns the
 * first refusal it meets.
 */
#include "testing/signature_member.h"

#include "core/json/canonical_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"

namespace bw {

ValueStatus verify_signature_member(const Json& object, const Ed25519PublicKey& key) {
  if (!object.is_object()) return Err{ValueRefusal::Signature};
  const auto found = object.find("signature");
  if (found == object.end() || !found->is_string()) return Err{ValueRefusal::Signature};
  // The string test above has to come first, because get_ref throws on a value of another type.
  auto signature = decode_signature_text(found->get_ref<const std::string&>());
  if (!signature) return Err{ValueRefusal::Signature};
  auto bytes = canonical_signing_bytes(object);
  if (!bytes) return Err{ValueRefusal::Unencodable};
  if (!verify_ed25519_strict(key, *bytes, *signature)) return Err{ValueRefusal::Signature};
  return Ok<ValueRefusal>();
}

}  // namespace bw
