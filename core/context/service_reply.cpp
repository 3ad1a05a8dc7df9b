#include "core/context/service_reply.h"

#include "core/json/canonical_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"

namespace bw {

ContextStatus verify_service_signature(const Json& value, std::string_view signing_key_id,
                                       std::string_view signature, const TrustedKeySet& keys) {
  const Ed25519PublicKey* key = keys.find(signing_key_id);
  if (keys.empty() || key == nullptr) return Err{ContextFailure::Signature};
  auto decoded = decode_signature_text(signature);
  if (!decoded) return Err{ContextFailure::Signature};
  auto bytes = canonical_signing_bytes(value);
  if (!bytes) return Err{ContextFailure::Malformed};
  // Verified directly: a reply is checked once, so the memo would only grow.
  if (!verify_ed25519_strict(*key, *bytes, *decoded)) return Err{ContextFailure::Signature};
  return Ok<ContextFailure>();
}

}  // namespace bw
