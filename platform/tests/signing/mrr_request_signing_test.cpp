#include "platform/signing/mrr_request_signing.h"
#include "testing/wipe_counter.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace bw {
namespace {

// Expected tags computed apart from this code with python3 hmac/hashlib and
// `openssl dgst -sha1 -hmac` over the hand-written message texts.
constexpr std::string_view kKey = "mrrKeyExample0123456789";
constexpr std::string_view kSecret = "mrrSecretExample-ABCDEFGH-0001";
constexpr std::string_view kOwnerKey = "ownerKey-7f3a";
constexpr std::string_view kOwnerSecret = "ownerSecret-9Q";

TEST(MrrRequestSigning, SignsKeyNonceAndPathWithTheSecret) {
  struct Case {
    std::uint64_t nonce;
    std::string_view path;
    std::string_view nonce_text;
    std::string_view signature;
  };
  const Case cases[] = {
      // message "mrrKeyExample01234567891700000000123/rental"
      {1700000000123ULL, "/rental", "1700000000123", "0fb89a3eb6b6b1d46911de63bbe8e25cc85ab7f0"},
      {1700000000123ULL, "/whoami", "1700000000123", "dfad643a150b800cf1413b2760d67ee253f38094"},
      {42, "/rig/mine", "42", "b8d21d78d24cc9530b77a12a3f71f6a7dc04364c"},
  };
  for (const Case& c : cases) {
    const Header header = sign_mrr_request(kKey, kSecret, c.nonce, c.path);
    EXPECT_EQ(header.nonce, c.nonce_text) << c.path;
    EXPECT_EQ(header.signature.view(), c.signature) << c.path;
    EXPECT_EQ(header.signature.size(), 40u);
  }
}

TEST(MrrRequestSigning, CredentialDocumentSignsAsItsKeyAndSecret) {
  CredentialDocument credential{SecretText(kKey), SecretText(kSecret)};
  const Header header = sign_mrr_request(credential, 1700000000123ULL, "/rental");
  EXPECT_EQ(header.signature.view(), "0fb89a3eb6b6b1d46911de63bbe8e25cc85ab7f0");
}

TEST(MrrRequestSigning, MessageBufferIsWipedAfterSigning) {
  const std::size_t before = wiped_bytes_for_testing();
  const Header header = sign_mrr_request(kKey, kSecret, 1700000000123ULL, "/rental");
  // The key, the nonce and the path went through the message buffer.
  EXPECT_GE(wiped_bytes_for_testing() - before, kKey.size() + 13 + 7);
}

TEST(MrrRequestSigning, ProbeSignsWhoamiRigsAndTenRentalPagesInOrder) {
  const CredentialProbeNonces nonces = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  auto probe = sign_credential_probe(kOwnerKey, kOwnerSecret, nonces);
  ASSERT_TRUE(probe.ok());
  EXPECT_EQ(probe->api_key.view(), kOwnerKey);
  EXPECT_EQ(probe->whoami.nonce, "10");
  EXPECT_EQ(probe->whoami.signature.view(), "fcc9c8f5cad355de5af087cc07e941db548ede29");
  EXPECT_EQ(probe->rig_mine.nonce, "20");
  EXPECT_EQ(probe->rig_mine.signature.view(), "6b3c553276d29fb9a4e161ef854fd9207b1873ae");
  ASSERT_EQ(probe->rental_pages.size(), 10u);
  EXPECT_TRUE(is_valid_capabilities(*probe));
  EXPECT_EQ(probe->rental_pages[0].signature.view(), "cb8d9116329352f46b417c81c38980f09dd664cb");
  for (std::size_t page = 0; page < 10; ++page) {
    EXPECT_EQ(probe->rental_pages[page].nonce, std::to_string(30 + 10 * page));
    // Every page is signed over "/rental" whatever query the page carries.
    EXPECT_EQ(probe->rental_pages[page].signature.view(),
              sign_mrr_request(kOwnerKey, kOwnerSecret, 30 + 10 * page, "/rental").signature.view());
  }
}

TEST(MrrRequestSigning, ProbeAcceptsTheLargestSignedNonce) {
  const CredentialProbeNonces nonces = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 9223372036854775807ULL};
  auto probe = sign_credential_probe(kOwnerKey, kOwnerSecret, nonces);
  ASSERT_TRUE(probe.ok());
  EXPECT_EQ(probe->rental_pages[9].nonce, "9223372036854775807");
  EXPECT_EQ(probe->rental_pages[9].signature.view(), "67dac0fa50d9972bb59c65cf57892e5b98717bb8");
}

TEST(MrrRequestSigning, ProbeRefusesBadNonceBlocks) {
  const CredentialProbeNonces refused[] = {
      {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},                // first is 0
      {1, 2, 3, 4, 5, 5, 7, 8, 9, 10, 11, 12},                // neighbours equal
      {1, 2, 3, 4, 6, 5, 7, 8, 9, 10, 11, 12},                // decreasing
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 9223372036854775808ULL},  // 2^63
  };
  for (const auto& nonces : refused) {
    auto probe = sign_credential_probe(kOwnerKey, kOwnerSecret, nonces);
    ASSERT_FALSE(probe.ok());
    EXPECT_EQ(probe.error(), PlatformError::InvalidNonce);
  }
}

TEST(MrrRequestSigning, VerificationPairMustIncrease) {
  auto accepted = sign_verification_requests(kOwnerKey, kOwnerSecret, 5, 6);
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(accepted->api_key.view(), kOwnerKey);
  EXPECT_EQ(accepted->whoami.signature.view(), "809a0ad35c22265782a5c504374b264c356980a7");
  EXPECT_EQ(accepted->rig_mine.signature.view(), "f1cf4508c8a0d520c2918a6e1c7a5a7130e5f852");

  CredentialDocument credential{SecretText(kOwnerKey), SecretText(kOwnerSecret)};
  EXPECT_TRUE(sign_verification_requests(credential, 5, 6).ok());

  const std::pair<std::uint64_t, std::uint64_t> refused[] = {
      {5, 5}, {6, 5}, {0, 1}, {1, 9223372036854775808ULL}};
  for (auto [first, second] : refused) {
    auto result = sign_verification_requests(kOwnerKey, kOwnerSecret, first, second);
    ASSERT_FALSE(result.ok()) << first << "," << second;
    EXPECT_EQ(result.error(), PlatformError::InvalidNonce);
  }
}

}  // namespace
}  // namespace bw
