#pragma once
// Signing of marketplace (MRR API v2) requests: the x-api-nonce and x-api-sign
// values of one request, and the two fixed sets of pre-signed read requests
// handed on as capabilities. Pure computation; nonces are reserved elsewhere.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/protocol/capabilities.h"
#include "core/util/secret_bytes.h"
#include "platform/credentials/credential_document.h"
#include "platform/platform_error.h"

namespace bw {

inline constexpr std::size_t kCredentialProbeNonces = 12;
inline constexpr std::size_t kRentalPageHeaders = 10;
inline constexpr std::uint64_t kMaxMrrNonce = 9223372036854775807ULL;  // 2^63 - 1

using CredentialProbeNonces = std::array<std::uint64_t, kCredentialProbeNonces>;

// `Header` (nonce text and 40 lowercase hex signature) and `Capabilities`
// (api_key, whoami, rig_mine, rental_pages) are the protocol's own records of
// signed marketplace requests; the probe fills `rental_pages` with ten headers.

// The result of sign_verification_requests.
struct VerificationCapabilities {
  SecretText api_key;  // sent as x-api-key
  Header whoami;       // "/whoami", first nonce
  Header rig_mine;     // "/rig/mine", second nonce
};

// HMAC-SHA1 keyed with `api_secret` over api_key ‖ decimal nonce ‖ path, where
// `path` is the API path after the base and without the query ("/rental" for
// /rental?type=owner...). The message buffer is wiped before it is released.
Header sign_mrr_request(std::string_view api_key, std::string_view api_secret,
                        std::uint64_t nonce, std::string_view endpoint_path);

// True when the nonces are usable as one block: the first is not 0, each is
// strictly greater than the one before, the last is at most 2^63 - 1.
bool is_valid_nonce_block(const std::uint64_t* nonces, std::size_t count);

// "/whoami", "/rig/mine" and ten "/rental" pages; InvalidNonce (nothing signed)
// when the block is not valid.
PlatformResult<Capabilities> sign_credential_probe(std::string_view api_key,
                                                   std::string_view api_secret,
                                                   const CredentialProbeNonces& nonces);

// "/whoami" with `first`, "/rig/mine" with `second`; InvalidNonce unless
// 0 < first < second <= 2^63 - 1.
PlatformResult<VerificationCapabilities> sign_verification_requests(std::string_view api_key,
                                                                    std::string_view api_secret,
                                                                    std::uint64_t first,
                                                                    std::uint64_t second);

// The same operations on the saved credential document.
inline Header sign_mrr_request(const CredentialDocument& credential, std::uint64_t nonce,
                               std::string_view endpoint_path) {
  return sign_mrr_request(credential.api_key.view(), credential.api_secret.view(), nonce,
                          endpoint_path);
}
inline PlatformResult<Capabilities> sign_credential_probe(const CredentialDocument& credential,
                                                          const CredentialProbeNonces& nonces) {
  return sign_credential_probe(credential.api_key.view(), credential.api_secret.view(), nonces);
}
inline PlatformResult<VerificationCapabilities> sign_verification_requests(
    const CredentialDocument& credential, std::uint64_t first, std::uint64_t second) {
  return sign_verification_requests(credential.api_key.view(), credential.api_secret.view(), first,
                                    second);
}

}  // namespace bw
