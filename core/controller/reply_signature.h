#pragma once
// The signature checks every signed controller reply passes before any of
// its members is looked at: a trusted key named by `signing_key_id`, a
// strictly decoded 64-byte signature, and strict Ed25519 verification over
// the canonical JSON of the reply's value tree without `signature`.

#include <string_view>

#include "core/controller/controller_failure.h"
#include "core/json/json_fwd.h"
#include "core/protocol/service_identity.h"
#include "core/protocol/trusted_keys.h"

namespace bw {

// The service's fixed texts that every controller reply carries.

// `value` is the reply's value tree as read, `signature` included.
// BadSignature for an unknown key, an unusable signature text or a failed
// verification; Malformed when the signing bytes cannot be formed.
ControllerStatus check_controller_reply_signature(const Json& value, std::string_view signing_key_id,
                                                  std::string_view signature,
                                                  const TrustedKeySet& keys);

}  // namespace bw
