// The listing write's signature: only the write the authority covers.

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "client/mrr/listing_write_signer.h"
#include "core/tests/listing/listing_fixtures.h"
#include "core/util/hex.h"
#include "core/util/sha.h"

namespace bw {
namespace {

// Works out the expected signature with OpenSSL directly, apart from the signer under test. SHA-1
// gives 20 bytes, exactly the size of the buffer.
std::string hmac_sha1_hex(std::string_view key, std::string_view message) {
  unsigned char out[20];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out, &length);
  return to_lower_hex({out, length});
}

TEST(ListingWriteSigning, SignsOnlyTheWriteTheAuthorityCovers) {
  PreparedListingExecutionV2 execution;
  execution.listing_authority = testing_listing::authority_for(testing_listing::price_operation(),
                                                               testing_listing::sample_snapshot());
  MrrCredentials credentials{SecretText("the-key"), SecretText("the-secret")};
  auto signed_write = sign_listing_write_request(credentials, 42, execution);
  ASSERT_TRUE(signed_write.ok());
  EXPECT_EQ(signed_write->nonce, "42");
  EXPECT_EQ(signed_write->api_key.view(), "the-key");
  // The signed message is the key, the nonce and the path joined without separators: "the-key" +
  // "42" + "/rig/batch".
  EXPECT_EQ(signed_write->signature.view(), hmac_sha1_hex("the-secret", "the-key42/rig/batch"));
  EXPECT_EQ(signed_write->body_digest, sha256_hex(signed_write->body));
  // Ties the body to the authority: the bytes to be sent must hash to the digest that was
  // authorised.
  EXPECT_EQ(signed_write->body_digest, execution.listing_authority.body_digest);

  // A nonce must be above zero. This is a malformed request, so its kind differs from the Refused
  // given when the authority does not fit.
  for (const std::int64_t nonce : {0L, -1L}) {
    auto refused = sign_listing_write_request(credentials, nonce, execution);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, MarketplaceErrorKind::InvalidRequest);
  }
  PreparedListingExecutionV2 other = execution;
  // Has the length of a SHA-256 digest in hex but is not that of the body, so the comparison
  // itself must refuse it.
  other.listing_authority.body_digest = std::string(64, '0');
  auto refused = sign_listing_write_request(credentials, 42, other);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, MarketplaceErrorKind::Refused);
  // Only the listing write's endpoint is signed: the signed path is always
  // the one the write posts to.
  EXPECT_EQ(signed_write->path, "/rig/batch");
  // Near misses: another path under /rig, a trailing slash and an empty endpoint. The comparison
  // is exact, with no prefix match or clean-up of the path.
  for (const char* endpoint : {"/rig/42", "/rig/batch/", ""}) {
    PreparedListingExecutionV2 elsewhere = execution;
    elsewhere.listing_authority.endpoint = endpoint;
    auto not_signed = sign_listing_write_request(credentials, 42, elsewhere);
    ASSERT_FALSE(not_signed.ok()) << endpoint;
    EXPECT_EQ(not_signed.error().kind, MarketplaceErrorKind::Refused) << endpoint;
  }
}

}  // namespace
}  // namespace bw
