#pragma once
// Signing of one listing write for its reserved nonce: the path is the
// authority's endpoint, the body is rebuilt from the execution's listing
// authority and must hash to the authority's body digest, so only the write
// the permit covers can be signed.

#include <cstdint>

#include "client/mrr/listing_write_signer.h"

namespace bw {

// InvalidRequest for a nonce below 1; Refused when the authority names
// another endpoint, the update cannot be rebuilt, its body cannot be written
// or its digest is not the authority's.
Result<SignedListingWrite, MarketplaceError> sign_listing_write_request(
    const MrrCredentials& credentials, std::int64_t nonce, const PreparedListingExecutionV2& execution);

class NonceStoreListingSigner final : public ListingWriteSigner {
 public:
  Result<SignedListingWrite, MarketplaceError> sign_listing_write(
      const MrrCredentials& credentials, std::int64_t nonce,
      const PreparedListingExecutionV2& execution) const override {
    return sign_listing_write_request(credentials, nonce, execution);
  }
};

}  // namespace bw
