/*
 * Signs API requests with HMAC-SHA1 over the API key, the decimal nonce and the endpoint path,
 * joined in that order without separators. The credential probe and the verification pair both
 * check all their nonces before signing anything, so a bad block yields an error and no partial
 * set of headers. Each request then takes its own nonce from the block.
 */
#include "platform/signing/mrr_request_signing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>

#include "core/util/hex.h"

namespace bw {
namespace {

// These texts enter the signed message byte for byte, so any change, even a trailing '/', gives a
// different signature.
constexpr std::string_view kWhoamiPath = "/whoami";
constexpr std::string_view kRigMinePath = "/rig/mine";
constexpr std::string_view kRentalPath = "/rental";

std::string decimal_text(std::uint64_t value) {
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // 20 digits hold every 64-bit value
  // to_chars writes no terminating NUL, so `end` marks where the text stops.
  return std::string(digits, end);
}

}  // namespace

Header sign_mrr_request(std::string_view api_key, std::string_view api_secret,
                        std::uint64_t nonce, std::string_view endpoint_path) {
  Header header;
  // The same text is returned and signed, so the nonce in the header cannot differ from the one
  // under the signature.
  header.nonce = decimal_text(nonce);

  // The message holds the API key: it lives in wiping storage.
  SecretText message;
  message.append(api_key);
  message.append(header.nonce);
  message.append(endpoint_path);

  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int tag_length = 0;
  // An empty secret is a valid HMAC key; OpenSSL wants a non-null pointer for it.
  static const unsigned char kNoKey = 0;
  const void* key = api_secret.empty() ? static_cast<const void*>(&kNoKey)
                                       : static_cast<const void*>(api_secret.data());
  const unsigned char* result =
      HMAC(EVP_sha1(), key, static_cast<int>(api_secret.size()),
           reinterpret_cast<const unsigned char*>(message.view().data()), message.size(), tag,
           &tag_length);
  message.clear();
  if (result != nullptr) {
    // SHA-1 gives a 20-byte tag, so the signature has 40 hex digits; tag_length keeps the unused
    // rest of the buffer out.
    header.signature = to_lower_hex_secret(std::span<const std::uint8_t>(tag, tag_length));
  }
  secure_wipe(tag, sizeof tag);
  return header;
}

// Nonces must start above 0 and rise strictly: 5, 6, 9 passes, 5, 5 does not. The last is then the
// largest, so comparing it alone with the maximum covers the block.
bool is_valid_nonce_block(const std::uint64_t* nonces, std::size_t count) {
  if (nonces == nullptr || count == 0 || nonces[0] == 0) return false;
  for (std::size_t i = 1; i < count; ++i) {
    if (nonces[i] <= nonces[i - 1]) return false;
  }
  return nonces[count - 1] <= kMaxMrrNonce;
}

PlatformResult<Capabilities> sign_credential_probe(std::string_view api_key,
                                                   std::string_view api_secret,
                                                   const CredentialProbeNonces& nonces) {
  if (!is_valid_nonce_block(nonces.data(), nonces.size())) return Err{PlatformError::InvalidNonce};
  Capabilities capabilities;
  capabilities.api_key.append(api_key);
  capabilities.whoami = sign_mrr_request(api_key, api_secret, nonces[0], kWhoamiPath);
  capabilities.rig_mine = sign_mrr_request(api_key, api_secret, nonces[1], kRigMinePath);
  capabilities.rental_pages.reserve(kRentalPageHeaders);
  for (std::size_t page = 0; page < kRentalPageHeaders; ++page) {
    // Nonces 0 and 1 went to the two requests above, so page 0 takes nonces[2]; the block must
    // hold kRentalPageHeaders + 2 entries.
    capabilities.rental_pages.push_back(
        sign_mrr_request(api_key, api_secret, nonces[page + 2], kRentalPath));
  }
  return capabilities;
}

PlatformResult<VerificationCapabilities> sign_verification_requests(std::string_view api_key,
                                                                    std::string_view api_secret,
                                                                    std::uint64_t first,
                                                                    std::uint64_t second) {
  const std::uint64_t pair[2] = {first, second};
  // Order matters: `first` must be below `second`, and equal values are refused.
  if (!is_valid_nonce_block(pair, 2)) return Err{PlatformError::InvalidNonce};
  VerificationCapabilities capabilities;
  capabilities.api_key.append(api_key);
  capabilities.whoami = sign_mrr_request(api_key, api_secret, first, kWhoamiPath);
  capabilities.rig_mine = sign_mrr_request(api_key, api_secret, second, kRigMinePath);
  return capabilities;
}

}  // namespace bw
