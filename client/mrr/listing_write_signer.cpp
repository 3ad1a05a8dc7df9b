/*
 * Builds and signs one listing write from a reserved nonce and the permit's listing authority. The
 * body is rebuilt from the authority instead of being handed in, and every check comes before the
 * signature, so a failed check returns an error with nothing signed.
 */
#include "client/mrr/listing_write_signer.h"

#include "core/listing/listing_authority.h"
#include "core/listing/listing_change.h"
#include "core/listing/listing_digest.h"
#include "core/util/sha.h"
#include "platform/signing/mrr_request_signing.h"

namespace bw {

namespace {

Err<MarketplaceError> refused(MarketplaceErrorKind kind) { return Err{MarketplaceError{kind, 0}}; }

}  // namespace

Result<SignedListingWrite, MarketplaceError> sign_listing_write_request(
    const MrrCredentials& credentials, std::int64_t nonce, const PreparedListingExecutionV2& execution) {
  if (nonce < 1) return refused(MarketplaceErrorKind::InvalidRequest);
  // The signed path is the endpoint the permit names, and a permit may name
  // only the listing write's.
  const std::string& path = execution.listing_authority.endpoint;
  if (path != kListingEndpoint) return refused(MarketplaceErrorKind::Refused);
  auto change = prepare_listing_update(execution.listing_authority);
  if (!change) return refused(MarketplaceErrorKind::Refused);
  auto body = encode_mrr_rig_update_body(*change);
  if (!body) return refused(MarketplaceErrorKind::Refused);
  std::string digest = sha256_hex(*body);
  // The signature covers the key, the nonce and the path but not the body, so this comparison is
  // what ties the body to the permit.
  if (digest != execution.listing_authority.body_digest) return refused(MarketplaceErrorKind::Refused);
  // The cast keeps the value, since a nonce below 1 was refused above.
  Header header = sign_mrr_request(credentials.api_key.view(), credentials.api_secret.view(),
                                   static_cast<std::uint64_t>(nonce), path);
  SignedListingWrite out;
  out.api_key = credentials.api_key;
  out.nonce = std::move(header.nonce);
  out.path = path;
  out.signature = std::move(header.signature);
  out.body = std::move(body).value();
  out.body_digest = std::move(digest);
  return out;
}

}  // namespace bw
