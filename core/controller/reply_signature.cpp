#include "core/controller/reply_signature.h"

#include "core/context/service_reply.h"

namespace bw {

// The same check the provider-context replies pass, under the controller's
// failure kinds.
ControllerStatus check_controller_reply_signature(const Json& value, std::string_view signing_key_id,
                                                  std::string_view signature,
                                                  const TrustedKeySet& keys) {
  auto checked = verify_service_signature(value, signing_key_id, signature, keys);
  if (checked) return Ok<ControllerFailure>();
  return Err{checked.error() == ContextFailure::Malformed ? ControllerFailure::Malformed
                                                          : ControllerFailure::BadSignature};
}

}  // namespace bw
