// The listing write end to end: a reservation from the real nonce store,
// signed by the store's signer and sent by the MRR client to the fake MRR.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "client/mrr/listing_write.h"
#include "client/tests/http/marketplace_error_support.h"
#include "core/tests/listing/listing_fixtures.h"
#include "profile/nonce_store/send_claim.h"
#include "profile/tests/nonce_store/nonce_store_fixture.h"
#include "platform/signing/mrr_request_signing.h"
#include "testing/fake_clock.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/net/test_pki.h"

namespace bw::nonce_test {
namespace {

using K = MarketplaceErrorKind;

class ListingWriteRoad : public NonceStoreTest {
 protected:
  static void SetUpTestSuite() { pki_ = new testing::TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  ListingWriteRoad() : fake_(std::make_unique<testing::FakeMrr>(*pki_)) {
    fake_->put_rig(testing::FakeMrr::sample_rig("42", "rigowner"));
  }

  std::uint64_t now() const {
    return static_cast<std::uint64_t>(clock.wall_nanoseconds() / testing::kNanosPerSecond);
  }

  // A price-only update of rig 42, good for two minutes from now.
  PreparedListingExecutionV2 execution(const std::string& id) const {
    PreparedListingExecutionV2 e;
    e.binding.provider_userid = fake_->account().userid;
    e.execution_id = id;
    e.permit_id = "permit-" + id;
    e.listing_authority = testing_listing::authority_for(
        testing_listing::price_operation(), testing_listing::sample_snapshot(), now() + 120);
    e.listing_authority_digest = std::string(64, 'a');
    e.authority_until = now() + 120;
    return e;
  }

  // Reserves the send in `store`, then signs and sends it; `nonce` is the
  // reserved one.
  MrrResult<ListingWriteOutcome> road(NonceStore& store, const std::string& id, std::int64_t& nonce) {
    ListingWriteInput in;
    in.credentials.api_key = SecretText(fake_->account().api_key);
    in.credentials.api_secret = SecretText(fake_->account().api_secret);
    in.execution = execution(id);
    in.claim.claim_id = "claim-" + id;
    in.claim.execution_id = in.execution.execution_id;
    in.claim.permit_id = in.execution.permit_id;
    in.claim.listing_authority_digest = in.execution.listing_authority_digest;
    in.claim.body_digest = in.execution.listing_authority.body_digest;
    in.claim.expires_at = now() + 60;
    auto reservation = reserve_listing_update_send(store, in.claim.execution_id, {in.claim.claim_id, kJournal},
                                                   in.claim.body_digest);
    EXPECT_TRUE(reservation.ok()) << (reservation.ok() ? "" : profile_error_name(reservation.error().kind));
    if (!reservation.ok()) return Err{MarketplaceError{K::Refused}};
    nonce = reservation->nonce;
    in.reservation = std::move(reservation).value();

    HttpAgentConfig config;
    config.timeout_seconds = 1;
    config.ca_bundle_path = pki_->ca_bundle_path();
    config.resolve = {fake_->resolve_entry()};
    const testing::FakeClock reply_clock{now()};
    const ListingWriteTarget target{config, fake_->api_base(), reply_clock};
    return send_listing_write(target, std::move(in), now(), cancel_);
  }

  // Another reservation of the same key is not held back by the write's
  // locks. It runs on another thread: the named mutexes are recursive for
  // the thread that owns them, so this thread would get them back anyway.
  void expect_locks_free(NonceStore& store, const std::string& id) {
    clock.advance_seconds(40);
    std::string refused;
    std::thread([&] {
      auto again = reserve_listing_update_send(store, "execution-" + id, {"claim-" + id, kJournal}, hex_id(9));
      if (again.ok()) {
        again->release();
      } else {
        refused = profile_error_name(again.error().kind);
      }
    }).join();
    EXPECT_EQ(refused, "");
  }

  static testing::TestPki* pki_;
  std::unique_ptr<testing::FakeMrr> fake_;
  CancelFlag cancel_{false};
};
inline testing::TestPki* ListingWriteRoad::pki_ = nullptr;

TEST_F(ListingWriteRoad, TheReservedNonceSignsTheWriteAndIsNeverReused) {
  NonceStore store = open_key(fake_->account().api_key);
  std::int64_t first_nonce = 0;
  const auto first = road(store, "execution-1", first_nonce);
  ASSERT_TRUE(first.ok()) << marketplace_error_text(first.error());
  EXPECT_EQ(first->result, ListingWriteResult::Written);
  EXPECT_EQ(first->rig_id, 42U);
  // The fake checks the signature: an applied write was signed for this nonce.
  EXPECT_EQ(fake_->writes_applied(), 1U);
  EXPECT_EQ(fake_->last_nonce(), first_nonce);
  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(*requests[0].header("x-api-nonce"), std::to_string(first_nonce));
  EXPECT_EQ(fake_->rig("42")->at("price").at("BTC").at("price"), "0.00015");
  expect_locks_free(store, "probe-1");

  // The fake refuses a nonce not above the last one, so a second write
  // succeeds only with a fresh, higher nonce.
  clock.advance_seconds(40);
  std::int64_t second_nonce = 0;
  const auto second = road(store, "execution-2", second_nonce);
  ASSERT_TRUE(second.ok()) << marketplace_error_text(second.error());
  EXPECT_EQ(second->result, ListingWriteResult::Written);
  EXPECT_GT(second_nonce, first_nonce);
  EXPECT_EQ(fake_->last_nonce(), second_nonce);
  EXPECT_EQ(fake_->writes_applied(), 2U);
}

// The signed path is the permit authority's endpoint, and an authority
// naming any other is not signed at all.
TEST(ListingWriteSigning, SignsTheAuthoritysEndpointAndNoOther) {
  const MrrCredentials credentials{SecretText("api-key"), SecretText("api-secret")};
  PreparedListingExecutionV2 e;
  e.listing_authority = testing_listing::authority_for(testing_listing::price_operation(),
                                                       testing_listing::sample_snapshot(), 2'000'000'000);
  const auto signed_write = sign_listing_write_request(credentials, 5, e);
  ASSERT_TRUE(signed_write.ok());
  EXPECT_EQ(signed_write->path, "/rig/batch");
  EXPECT_EQ(signed_write->signature.view(),
            sign_mrr_request("api-key", "api-secret", 5, "/rig/batch").signature.view());
  for (const char* endpoint : {"/rig/42", "/rig/batch/", "/rig/batch?x=1", ""}) {
    PreparedListingExecutionV2 other = e;
    other.listing_authority.endpoint = endpoint;
    const auto refused = sign_listing_write_request(credentials, 5, other);
    ASSERT_FALSE(refused.ok()) << endpoint;
    EXPECT_EQ(refused.error().kind, K::Refused) << endpoint;
  }
}

TEST_F(ListingWriteRoad, ALostReplyIsUndeterminedAndReleasesTheLocks) {
  NonceStore store = open_key(fake_->account().api_key);
  fake_->fail_next(testing::FakeMrrFault::ReplyLost);
  std::int64_t nonce = 0;
  const auto outcome = road(store, "execution-1", nonce);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind, K::Undetermined);
  EXPECT_EQ(fake_->writes_applied(), 1U);  // MRR applied it; only the reply was lost
  EXPECT_EQ(fake_->last_nonce(), nonce);
  expect_locks_free(store, "probe-1");
}

}  // namespace
}  // namespace bw::nonce_test
