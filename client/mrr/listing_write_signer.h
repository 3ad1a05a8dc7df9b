#pragma once
// Signing of one listing write for its reserved nonce: the path is the
// authority's endpoint, the body is rebuilt from the execution's listing
// authority and must hash to the authority's body digest, so only the write
// the permit covers can be signed. The reservation the nonce store hands over
// holds the store's path lock and the credential key lock until the write has
// been sent; the write releases both on every path.

#include <cstdint>
#include <string>

#include "client/http/marketplace_error.h"
#include "core/listing/listing_execution.h"
#include "core/util/result.h"
#include "core/util/secret_bytes.h"
#include "platform/locks/named_mutex.h"

namespace bw {

// The API key and secret of one MRR credential, in wiping storage.
struct MrrCredentials {
  SecretText api_key;
  SecretText api_secret;
};

// The texts of one signed listing write. The path is the endpoint that the
// permit's listing authority names: the one path signed and the one posted.
struct SignedListingWrite {
  SecretText api_key;
  std::string nonce;      // decimal, positive
  std::string path;       // the authority's endpoint, e.g. "/rig/batch"
  SecretText signature;   // 40 lowercase hex: HMAC-SHA1(secret, key + nonce + path)
  std::string body;       // the exact MRR body
  std::string body_digest;  // lowercase hex SHA-256 of `body`
};

// A reserved keyed send: the nonce and both guards, held until released.
struct ListingSendReservation {
  std::int64_t nonce = 0;
  NamedMutexGuard store_guard;
  NamedMutexGuard key_guard;

  // Gives up both locks in the order they were taken (the store's path
  // lock, then the key lock), as the listing write does after sending;
  // safe to call twice.
  void release() {
    store_guard.release();
    key_guard.release();
  }
};

// InvalidRequest when the nonce is not positive; Refused when the authority
// names another endpoint than the listing write's, the update cannot be
// rebuilt from the execution's authority, its body cannot be written, or the
// body's digest differs from the authority's.
Result<SignedListingWrite, MarketplaceError> sign_listing_write_request(
    const MrrCredentials& credentials, std::int64_t nonce, const PreparedListingExecutionV2& execution);

}  // namespace bw
