/*
 * Turns the build's key text into a trusted key set and shares that one set across the process. A
 * failed check comes back as a short message from the builder, and the built-in accessor prints it
 * and aborts.
 */
#include "app/worker/service_key.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/util/base64.h"

#ifndef BW_SERVICE_VERIFICATION_KEY
#define BW_SERVICE_VERIFICATION_KEY ""
#endif

namespace bw {

Result<TrustedKeySet, std::string_view> build_service_key_set(std::string_view base64_key) {
  const auto bytes = base64_decode(base64_key);
  if (!bytes || bytes->empty()) return Err{std::string_view("compiled public key")};
  // std::copy does not check its destination, so the length must be settled before the bytes go
  // into key.
  if (bytes->size() != 32) return Err{std::string_view("32 bytes")};
  Ed25519PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0 || crypto_core_ed25519_is_valid_point(key.data()) != 1) {
    return Err{std::string_view("compiled Ed25519 public key")};
  }
  return service_trusted_key_set(key);
}

std::string_view compiled_service_key_text() { return BW_SERVICE_VERIFICATION_KEY; }

const TrustedKeySet& built_in_service_key_set() {
  // The static is initialised on the first call, once even with several threads, and later calls
  // return the same set.
  static const TrustedKeySet keys = [] {
    auto built = build_service_key_set(compiled_service_key_text());
    if (!built) {
      // A string_view need not end in a null character, so its length is passed as the precision,
      // which must be an int.
      std::fprintf(stderr, "%.*s\n", static_cast<int>(built.error().size()), built.error().data());
      std::abort();
    }
    return std::move(*built);
  }();
  return keys;
}

}  // namespace bw

// The key is this file's setting alone: a unity build's later sources must not see it.
#undef BW_SERVICE_VERIFICATION_KEY
