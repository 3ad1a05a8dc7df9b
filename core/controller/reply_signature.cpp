#include "core/controller/reply_signature.h"

#include "core/json/canonical_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"

namespace bw {

ControllerStatus check_controller_reply_signature(const Json& value, std::string_view signing_key_id,
                                                  std::string_view signature,
                                                  const TrustedKeySet& keys) {
  const Ed25519PublicKey* key = keys.find(signing_key_id);
  if (key == nullptr) return Err{ControllerFailure::BadSignature};
  auto decoded = decode_signature_text(signature);
  if (!decoded) return Err{ControllerFailure::BadSignature};
  auto message = canonical_signing_bytes(value);
  if (!message) return Err{ControllerFailure::Malformed};
  // Verified directly: a reply is checked once, so the memo would only grow.
  if (!verify_ed25519_strict(*key, *message, *decoded)) return Err{ControllerFailure::BadSignature};
  return Ok<ControllerFailure>();
}

}  // namespace bw
