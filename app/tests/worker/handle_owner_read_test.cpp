// The owner read's reservation on a real profile handle and nonce store.

#include "app/worker/handle_owner_read.h"

#include <gtest/gtest.h>

#include "app/worker/handle_profile.h"
#include "profile/tests/operations/pricing_road_fixture.h"
#include "testing/temp_dir.h"

namespace bw::pricing_ops_test {
namespace {

class HandleOwnerRead : public PricingRoad {
 protected:
  HandleOwnerReadAccess access(CredentialReader reader) {
    return HandleOwnerReadAccess({nonce_path(), std::move(reader), services()});
  }
  HandleProfile profile() {
    HandleProfile opened(std::move(*handle_));
    handle_.reset();
    return opened;
  }
};

TEST_F(HandleOwnerRead, EachReadGetsTheSelectedCredentialsAndFreshNoncesUntilTheBackOff) {
  auto reads = access(credentials());
  HandleProfile opened = profile();
  std::int64_t last = 0;
  for (int round = 0; round < 2; ++round) {
    auto grant = reads.reserve_owner_read(opened);
    ASSERT_TRUE(grant.ok()) << profile_error_name(grant.error().profile.kind);
    EXPECT_EQ(grant->credentials.api_key.view(), kApiKey);
    EXPECT_EQ(grant->credentials.api_secret.view(), kApiSecret);
    // The probe's nonce first, then the data read's, all increasing.
    EXPECT_GT(grant->probe_nonce, last);
    last = grant->probe_nonce;
    for (std::int64_t nonce : grant->data_nonces) {
      EXPECT_GT(nonce, last);
      last = nonce;
    }
    clock_.advance_seconds(100);
  }
  ASSERT_TRUE(reads.record_mrr_backoff(opened, 60).ok());
  auto waiting = reads.reserve_owner_read(opened);
  ASSERT_FALSE(waiting.ok());
  EXPECT_EQ(kind_of(waiting), ProfileErrorKind::ProviderWait);
  EXPECT_GT(waiting.error().profile.seconds, 0U);
  EXPECT_TRUE(opened.handle().usable());
}

// A rental page past the owner read's nonces takes one more paced read of
// the same key, reserved when it is due: its nonce comes after every nonce
// the read was given, and it is held back like any read while MRR's back-off
// lasts.
TEST_F(HandleOwnerRead, AFurtherReadTakesOneMorePacedNonceAboveTheReads) {
  auto reads = access(credentials());
  HandleProfile opened = profile();
  auto grant = reads.reserve_owner_read(opened);
  ASSERT_TRUE(grant.ok()) << profile_error_name(grant.error().profile.kind);
  auto further = reads.reserve_further_read(opened, grant->credentials);
  ASSERT_TRUE(further.ok()) << profile_error_name(further.error().profile.kind);
  EXPECT_GT(*further, grant->data_nonces.back());
  auto next = reads.reserve_further_read(opened, grant->credentials);
  ASSERT_TRUE(next.ok()) << profile_error_name(next.error().profile.kind);
  EXPECT_GT(*next, *further);

  ASSERT_TRUE(reads.record_mrr_backoff(opened, 60).ok());
  auto waiting = reads.reserve_further_read(opened, grant->credentials);
  ASSERT_FALSE(waiting.ok());
  EXPECT_EQ(kind_of(waiting), ProfileErrorKind::ProviderWait);
  EXPECT_TRUE(opened.handle().usable());
}

TEST_F(HandleOwnerRead, NoCredentialSelectionReservesNothing) {
  auto unselected = access([]() -> StorageResult<CredentialDocument> {
    return Err{StorageError{StorageErrorKind::Profile, {ProfileErrorKind::CredentialsNotConfigured}}};
  });
  HandleProfile opened = profile();
  EXPECT_EQ(kind_of(unselected.reserve_owner_read(opened)), ProfileErrorKind::CredentialsNotConfigured);
  EXPECT_TRUE(opened.handle().usable());
  // Without a reader of its own the access takes the open profile's
  // credential files, and this one was admitted on none.
  testing::TempDir keys{"bw-owner-read-key"};
  const UserProtection protection(keys.path() + "/user-key", system_random());
  HandleOwnerReadAccess own({nonce_path(), {}, services(), &protection});
  EXPECT_EQ(kind_of(own.reserve_owner_read(opened)), ProfileErrorKind::CredentialsNotConfigured);
  EXPECT_TRUE(opened.handle().usable());
}

}  // namespace
}  // namespace bw::pricing_ops_test
