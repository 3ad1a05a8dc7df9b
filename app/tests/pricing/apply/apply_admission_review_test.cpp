// The Apply admission of a real signed Review, stored by the Review road
// against the fake service: an intact Review becomes the permit request of
// its rig and candidate; controls saved after it, or a stored reply that no
// longer verifies, never do.

#include <gtest/gtest.h>

#include <optional>

#include "app/pricing/apply/apply_admission.h"
#include "app/pricing/apply/step_cap_check.h"
#include "app/pricing/review/signed_review.h"
#include "app/tests/pricing/review/review_fixture.h"
#include "core/listing_update/stage_requests.h"
#include "core/tests/listing/listing_fixtures.h"

namespace bw::review_test {
namespace {

const std::string kKey = "KEYabcdefgh01234";
const std::string kSecret = "SECRETabcdefgh01234";

class ApplyAdmissionOfReview : public ReviewProfile {
 protected:
  SingleRigAdmission admission() {
    ApplyAdmissionEnvironment env;
    env.account = &admission_account_;
    admission_account_.context = [this](const std::string& rig, const std::string&,
                                        std::uint64_t) -> std::optional<PreparedPricingContext> {
      return context_for(rig);
    };
    admission_account_.listing = [this](const std::string& rig, const std::string&) -> std::optional<ListingSnapshot> {
      ListingSnapshot s = testing_listing::sample_snapshot();
      s.price = listed_;
      s.rig_id = std::stoull(rig);
      s.autoprice = false;
      return s;
    };
    admission_account_.identity = [this](const std::string& userid) -> StorageResult<bool> {
      probed_.push_back(userid);
      return validated_;
    };
    fresh_review_.emplace(handle(), environment());
    env.fresh_review = &*fresh_review_;
    env.credentials = []() -> StorageResult<CredentialDocument> {
      auto pair = normalize_credential_pair(kKey, kSecret);
      if (!pair) return storage_error(pair.error());
      return std::move(*pair);
    };
    env.clock = &worker_clock_;
    env.random = &random_;
    return SingleRigAdmission(handle(), std::move(env));
  }

  // A Review whose recommendation names the owner economics the first
  // Review synchronized, as the service does.
  std::string reviewed(std::optional<testing::PricingDecision> decision = std::nullopt) {
    save_controls({"123456"});
    EXPECT_TRUE(review().ok());
    name_synchronized_economics("123456");
    if (decision) pricing_->decide_next(*decision);
    auto outcome = review();
    EXPECT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome.ok() && outcome->request_id.has_value());
    return outcome.ok() && outcome->request_id ? *outcome->request_id : std::string();
  }

  std::vector<std::string> probed_;
  testing::ScriptedPricingAccount admission_account_;
  std::string listed_ = "0.0001";
  bool validated_ = true;
  std::optional<SingleRigReview> fresh_review_;

  // The recommendations the service accepted: one for each signed Review.
  std::size_t recommends() const { return service_->accepted("pricing_recommend").size(); }
};

TEST_F(ApplyAdmissionOfReview, AnIntactReviewBecomesThePermitRequestOfItsCandidate) {
  const std::string review_id = reviewed();
  const std::size_t calls_before = calls().size();
  const std::size_t recommends_before = recommends();
  auto admitted = admission().admit(generation(), review_id);
  ASSERT_TRUE(admitted.ok()) << profile_error_name(admitted.error().profile.kind);
  ASSERT_FALSE(admitted->held.has_value()) << *admitted->held;
  ASSERT_TRUE(admitted->permit.has_value());
  EXPECT_EQ(admitted->rig_id, "123456");
  EXPECT_EQ(admitted->price, "0.00012");
  EXPECT_EQ(admitted->permit->operation.price, "0.00012");
  EXPECT_EQ(admitted->permit->operation.currency, "BTC");
  EXPECT_EQ(admitted->permit->binding.rig_id, "123456");
  EXPECT_EQ(admitted->permit->execution_id.rfind("pricing-", 0), 0u);
  EXPECT_EQ(probed_, (std::vector<std::string>{"4242"}));
  // The admission itself sent nothing to the service.
  EXPECT_EQ(calls().size(), calls_before);
  EXPECT_EQ(recommends(), recommends_before);
  // The permit chain's first request can be signed from it.
  auto challenge = build_listing_challenge_request(StageSigning{testing::installation_signer(), random_, kNow},
                                                   admitted->permit->binding, admitted->permit->policy,
                                                   admitted->permit->operation, admitted->permit->before_snapshot);
  EXPECT_TRUE(challenge.ok()) << static_cast<int>(code_of(challenge.error()));
}

TEST_F(ApplyAdmissionOfReview, RefusalsAfterTheReview) {
  const std::string review_id = reviewed();
  validated_ = false;
  auto probe_failed = admission().admit(generation(), review_id);
  ASSERT_TRUE(probe_failed.ok());
  EXPECT_EQ(probe_failed->held.value_or(""), kHeldIdentityProbe);

  // A signed price further from the listing than the saved 20 % cap
  // (0.00012 over 0.00009 is +33 %) is refused before the identity probe,
  // the first request an Apply sends.
  validated_ = true;
  probed_.clear();
  listed_ = "0.00009";
  auto over_cap = admission().admit(generation(), review_id);
  ASSERT_TRUE(over_cap.ok());
  EXPECT_EQ(over_cap->held.value_or(""), kHeldOverStepCap);
  EXPECT_FALSE(over_cap->permit.has_value());
  EXPECT_TRUE(probed_.empty());
  listed_ = "0.0001";

  // Controls saved again with other bounds change the policy digests.
  PricingPolicyInput in;
  in.max_step_percent = "10";
  in.rig_ids = {"123456"};
  in.bounds.push_back(PolicyBoundInput{"123456", "2", "9", true, "BTC"});
  in.minimum_rental_hours = 3;
  in.generation = generation();
  PricingControllerView scratch;
  ASSERT_TRUE(save_pricing_policy(scratch, handle(), kNow - 10, in, in.rig_ids).ok());
  auto changed = admission().admit(generation(), review_id);
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed->held.value_or(""), kHeldControlsChanged);
}

TEST_F(ApplyAdmissionOfReview, ASignedHoldHasNoCandidateToApply) {
  testing::PricingDecision hold;
  hold.decision = "hold";
  hold.reason = "local_cooldown";
  const std::string review_id = reviewed(hold);
  auto admitted = admission().admit(generation(), review_id);
  ASSERT_TRUE(admitted.ok());
  EXPECT_EQ(admitted->held.value_or(""), kHeldNoCandidate);
  EXPECT_FALSE(admitted->permit.has_value());
  EXPECT_TRUE(probed_.empty());
}

TEST_F(ApplyAdmissionOfReview, AnExpiredReplyGivesAFreshReviewInstead) {
  const std::string review_id = reviewed();
  const std::size_t recommends_before = recommends();
  worker_clock_.set_wall_seconds(static_cast<std::int64_t>(kNow + 3600));
  service_clock_->set_wall_seconds(static_cast<std::int64_t>(kNow + 3600));
  auto admitted = admission().admit(generation(), review_id);
  ASSERT_TRUE(admitted.ok());
  EXPECT_FALSE(admitted->permit.has_value());
  EXPECT_TRUE(admitted->fresh_review.has_value());
  EXPECT_EQ(recommends(), recommends_before + 1);
  EXPECT_TRUE(probed_.empty());
}

}  // namespace
}  // namespace bw::review_test
