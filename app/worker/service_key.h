#pragma once
// The maker's service verification key the worker trusts. Its value is a
// build setting (BW_SERVICE_VERIFICATION_KEY, standard base64 of the 32-byte
// Ed25519 public key), checked on every start.

#include <string_view>

#include "core/protocol/trusted_keys.h"
#include "core/util/result.h"

namespace bw {

// The key set with the one key under brackenway-ed25519-v1, or the failed
// check's message: "compiled public key" (not base64), "32 bytes" or
// "compiled Ed25519 public key" (not a valid point).
Result<TrustedKeySet, std::string_view> build_service_key_set(std::string_view base64_key);

// The key text this build was configured with (empty when none): the one
// place the build setting is read.
std::string_view compiled_service_key_text();

// The built-in key's set; a build whose key fails a check stops the process
// with the check's message.
const TrustedKeySet& built_in_service_key_set();

}  // namespace bw
