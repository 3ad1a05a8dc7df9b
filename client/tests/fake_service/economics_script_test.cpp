// The fake service's owner-economics heads, driven with the real request
// builders, the real service endpoint and the real receipt check: missing,
// compare-and-set put, current, a stale put refused, a resend answered with
// the recorded receipt.

#include "testing/fake_service/economics_script.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/service/service_api.h"
#include "client/tests/fake_service/fake_service_fixture.h"
#include "core/economics/economics_receipt.h"
#include "core/economics/economics_request.h"
#include "core/tests/economics/econ_exchange_fixture.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using fake_service_test::FakeServiceFixture;
using fake_service_test::kNow;
using fake_service_test::text_of;
using testing::EconomicsSession;
using testing::FakeEconomicsService;

class FakeEconomicsTest : public FakeServiceFixture {
 protected:
  void SetUp() override {
    FakeServiceFixture::SetUp();
    binding_ = econ_test::valid_binding();
    EconomicsSession session;
    session.account_id = binding_.account_id;
    session.client_id = binding_.client_id;
    session.startup_nonce = binding_.startup_nonce;
    session.grant_id = binding_.grant_id;
    economics_ = std::make_unique<FakeEconomicsService>(*service_, session);
  }

  PendingEconomics get() {
    auto built = build_economics_get_request(econ_test::client(), random_, kNow, binding_);
    EXPECT_TRUE(built.ok());
    return std::move(built).value();
  }

  PendingEconomics put(std::uint64_t revision, std::optional<std::string> reference,
                       const OwnerEconomicsWire& document) {
    auto built = build_economics_put_request(econ_test::client(), random_, kNow, binding_,
                                             revision, reference, document);
    EXPECT_TRUE(built.ok());
    return std::move(built).value();
  }

  // The reply to `pending`, verified as the Review verifies it.
  std::optional<VerifiedEconomicsReply> exchange(const PendingEconomics& pending,
                                                 std::string* text = nullptr) {
    auto reply = api_->post_economics(pending);
    if (!reply.ok()) return std::nullopt;
    if (text != nullptr) *text = text_of(*reply);
    auto verified = verify_economics_reply(pending, text_of(*reply), econ_test::service_keys(),
                                           kServiceIssuer, kNow);
    EXPECT_TRUE(verified.ok()) << int(verified.ok() ? 0 : int(verified.error()));
    if (!verified.ok()) return std::nullopt;
    return std::move(verified).value();
  }

  std::unique_ptr<FakeEconomicsService> economics_;
  EconomicsBinding binding_;
};

TEST_F(FakeEconomicsTest, AHeadIsCreatedByCompareAndSetAndThenReadBackCurrent) {
  ASSERT_TRUE(exchange(get()).has_value());  // "missing" verifies with all head members null
  EXPECT_FALSE(economics_->head_revision(binding_.rig_id).has_value());

  const OwnerEconomicsWire document = econ_test::owner_document("9");
  std::string first_text;
  const PendingEconomics first = put(0, std::nullopt, document);
  ASSERT_TRUE(exchange(first, &first_text).has_value());
  EXPECT_EQ(economics_->head_revision(binding_.rig_id), 1U);

  std::string current_text;
  ASSERT_TRUE(exchange(get(), &current_text).has_value());
  const Json current = Json::parse(current_text);
  EXPECT_EQ(current["decision"], "current");
  EXPECT_EQ(current["economics_reference"], economics_->head_reference(binding_.rig_id));

  // The same put bytes again get the recorded receipt; the head moves once.
  std::string again_text;
  ASSERT_TRUE(exchange(first, &again_text).has_value());
  EXPECT_EQ(again_text, first_text);
  EXPECT_EQ(economics_->puts_applied(), 1U);

  // A put naming the head it replaces moves it on; one naming an old head is refused.
  const PendingEconomics second =
      put(1, economics_->head_reference(binding_.rig_id), econ_test::owner_document("10"));
  ASSERT_TRUE(exchange(second).has_value());
  EXPECT_EQ(economics_->head_revision(binding_.rig_id), 2U);
  auto stale = api_->post_economics(put(0, std::nullopt, document));
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), TransportError::denied(DenialReason::StateConflict));
  EXPECT_EQ(economics_->puts_applied(), 2U);
}

TEST_F(FakeEconomicsTest, AHeadOfAnotherInstallationIsShownAsCurrent) {
  economics_->seed_head(binding_.rig_id, 5, econ_test::owner_document("7"), kNow - 86'400);
  std::string text;
  ASSERT_TRUE(exchange(get(), &text).has_value());
  const Json reply = Json::parse(text);
  EXPECT_EQ(reply["revision"], 5);
  EXPECT_EQ(reply["owner_economics"]["minimum_rental_usd"], "7");
}

}  // namespace
}  // namespace bw
