// The shared-rate Review on a real profile against the fake maker's
// service: who joins the cohort, one premium scope, one challenge and one
// recommendation for all members, and the stored shared quote checked
// member by member as the Apply of each member checks it.

#include "app/pricing/cohort/shared_review.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/pricing/cohort/cohort_quote.h"
#include "app/pricing/economics_sync.h"
#include "app/tests/pricing/review/review_fixture.h"
#include "core/json/json_values.h"
#include "core/pricing/shared_cohort.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"
#include "testing/fake_service/shared_pricing_script.h"

namespace bw {
namespace {

using SharedCalls = std::vector<std::string>;
const std::string kObservation = "context-shared-observation";

class SharedCohortReview : public review_test::ReviewProfile {
 protected:
  void SetUp() override {
    ReviewProfile::SetUp();
    shared_ = std::make_unique<testing::FakeSharedPricing>(*service_, *pricing_);
  }

  // Rigs observed together, listed alike, each at its own price.
  PreparedPricingContext shared_context(const std::string& rig) {
    PreparedPricingContext context = context_for(rig);
    context.context_id = apart_.count(rig) != 0 ? "context-elsewhere-" + rig : kObservation;
    context.proof_id = "proof-of-shared-rig-" + rig;
    return context;
  }

  SharedReviewEnvironment shared_environment() {
    SharedReviewEnvironment env;
    env.session = &shared_account_;
    shared_account_.context = [this](const std::string& rig, const std::string& currency,
                                     std::uint64_t) -> std::optional<PreparedPricingContext> {
      prepared_.push_back(rig + "/" + currency);
      if (unpreparable_.count(rig) != 0) return std::nullopt;
      return shared_context(rig);
    };
    shared_account_.listing = [this](const std::string& rig, const std::string&) -> std::optional<ListingSnapshot> {
      ListingSnapshot listing;
      listing.rig_id = std::stoull(rig);
      listing.algorithm = "sha256";
      listing.advertised_capacity = "100";
      listing.advertised_unit = "th";
      listing.currency = "BTC";
      listing.price = "0.000" + rig;
      listing.price_unit = other_unit_.count(rig) != 0 ? "gh" : "th";
      return listing;
    };
    shared_account_.reason = [this](const std::string& rig, const std::string&) -> std::optional<std::uint8_t> {
      const auto found = reasons_.find(rig);
      if (found == reasons_.end()) return std::nullopt;
      return found->second;
    };
    env.clock = &worker_clock_;
    env.random = &random_;
    return env;
  }

  PricingStepResult<std::optional<ReviewOutcome>> shared_review(const std::string& due) {
    return run_shared_review(handle(), shared_environment(), generation(), due, "BTC", std::nullopt);
  }

  // Brings the service up to each rig's economics and quotes them as it holds them.
  void synchronize_economics(const std::vector<std::string>& rigs) {
    for (const std::string& rig : rigs) {
      auto synced = sync_owner_economics(
          handle(), EconomicsRigContext{build_economics_binding(shared_context(rig)), &bw::testing::installation_signer()},
          *client_, worker_clock_, random_);
      ASSERT_TRUE(synced.ok() && synced->current);
      auto economics = load_owner_economics(handle(), rig);
      ASSERT_TRUE(economics.ok() && economics->has_value() && (*economics)->server);
      const economics::ServerHead& head = *(*economics)->server;
      bw::testing::PricingEconomicsHead quoted;
      quoted.economics_reference = head.economics_reference.value_or("");
      quoted.effective_settings_digest = head.effective_settings_digest.value_or("");
      quoted.commercial_policy_digest = head.commercial_policy_digest.value_or("");
      shared_->quote_economics(rig, quoted);
    }
  }

  std::string failure_text(const PricingStepResult<std::optional<ReviewOutcome>>& result) {
    if (result.ok()) return "ok";
    return result.error().error ? "store failure" : result.error().message;
  }

  Json accepted_payload(std::string_view operation) {
    const auto accepted = service_->accepted(operation);
    if (accepted.size() != 1) return Json();
    return Json::parse(accepted[0].body).at("payload");
  }

  std::unique_ptr<testing::FakeSharedPricing> shared_;
  std::set<std::string> apart_;
  std::set<std::string> other_unit_;
  std::map<std::string, std::uint8_t> reasons_;
  testing::ScriptedPricingAccount shared_account_;
};

TEST_F(SharedCohortReview, OneChallengeAndOneRecommendationPriceTheWholeCohort) {
  save_controls({"9", "10", "11"});
  synchronize_economics({"9", "10", "11"});
  const std::size_t before = calls().size();
  auto outcome = shared_review("10");
  ASSERT_TRUE(outcome.ok()) << failure_text(outcome);
  ASSERT_TRUE(outcome->has_value());
  const ReviewOutcome& review = **outcome;
  EXPECT_EQ(review.kind, ReviewOutcomeKind::Candidate);
  EXPECT_EQ(review.candidate_price, "0.00012");
  EXPECT_EQ(review.rig_id, "10");
  EXPECT_EQ(review.currency, "BTC");
  const SharedCalls all = calls();
  EXPECT_EQ(SharedCalls(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            (SharedCalls{"economics_get", "economics_get", "economics_get", "premium_open", "pricing_challenge",
                         "pricing_recommend"}));
  EXPECT_TRUE(pending().empty());

  // The challenge names every member in numeric order and the due rig's own binding.
  const Json challenge = accepted_payload("pricing_challenge");
  EXPECT_TRUE(is_valid_shared_challenge_request(challenge)) << challenge.dump();
  std::vector<std::string> order;
  for (const Json& member : challenge.at("cohort_members")) order.push_back(member.at("rig_id"));
  EXPECT_EQ(order, (std::vector<std::string>{"9", "10", "11"}));
  EXPECT_EQ(challenge.at("rig_id"), "10");
  EXPECT_EQ(accepted_payload("premium_open").dump().find("\"11\"") != std::string::npos, true);

  // The review row holds the shared reply, and each member prices from it.
  ASSERT_TRUE(review.request_id.has_value());
  auto stored = load_automation_review(handle(), *review.request_id);
  ASSERT_TRUE(stored.ok());
  ASSERT_TRUE(stored->reply.has_value());
  const Json reply = Json::parse(std::string(stored->reply->document.begin(), stored->reply->document.end()));
  auto policy = load_current_automation_policy(handle());
  ASSERT_TRUE(policy.ok() && policy->has_value());
  Binding request_binding;
  request_binding.context_id = kObservation;
  request_binding.observation_digest = std::string(64, 'a');
  for (const std::string rig : {"9", "10", "11"}) {
    SCOPED_TRACE(rig);
    auto entries = find_member_entries(reply, rig);
    ASSERT_TRUE(entries.ok());
    EXPECT_TRUE(check_shared_quote_time(reply, review_test::kNow).ok());
    auto economics = load_owner_economics(handle(), rig);
    ASSERT_TRUE(economics.ok());
    const PreparedPricingContext fresh = shared_context(rig);
    auto priced = check_member_against_recommendation(
        {reply, reply, request_binding, *entries, rig, "BTC", fresh, **policy, *economics});
    ASSERT_TRUE(priced.ok()) << priced.error().held;
    EXPECT_EQ(priced->common_candidate, "0.00012");
    EXPECT_EQ(priced->binding.rig_id, rig);
    EXPECT_EQ(priced->binding.premium_id, reply.at("premium_id"));

    // A proof that moved on since the Review no longer prices from this quote.
    PreparedPricingContext moved = fresh;
    moved.generation = 4;
    auto changed = check_member_against_recommendation(
        {reply, reply, request_binding, *entries, rig, "BTC", moved, **policy, *economics});
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().held, kSharedMemberChangedText);
    // Nor does one whose synchronized economics are gone.
    auto unsynced = check_member_against_recommendation(
        {reply, reply, request_binding, *entries, rig, "BTC", fresh, **policy, std::nullopt});
    ASSERT_FALSE(unsynced.ok());
    EXPECT_EQ(unsynced.error().held, kSharedPolicyChangedText);
  }
}

TEST_F(SharedCohortReview, ALoneRigOrOneWithADifferentListingIsNoCohort) {
  save_controls({"9"});
  auto alone = shared_review("9");
  ASSERT_TRUE(alone.ok()) << failure_text(alone);
  EXPECT_FALSE(alone->has_value());
  EXPECT_TRUE(prepared_.empty());

  save_controls({"9", "10"});
  other_unit_ = {"10"};
  auto apart = shared_review("9");
  ASSERT_TRUE(apart.ok()) << failure_text(apart);
  EXPECT_FALSE(apart->has_value());
  // Rigs with no price entry for the currency, or a disabled one, are left out.
  other_unit_.clear();
  unpreparable_ = {"10"};
  for (std::uint8_t reason : {kNoPriceEntryReason, kPriceEntryDisabledReason}) {
    reasons_["10"] = reason;
    auto left_out = shared_review("9");
    ASSERT_TRUE(left_out.ok()) << failure_text(left_out);
    EXPECT_FALSE(left_out->has_value());
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(SharedCohortReview, MembersThatCannotBeAdmittedTogetherFailTheReviewBeforeAnySend) {
  save_controls({"9", "10", "11"});
  struct Case {
    std::set<std::string> apart;
    std::set<std::string> other_unit;
    std::set<std::string> unpreparable;
    std::string due;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      // The observation is compared before the listing.
      {{"11"}, {"11"}, {}, "10", kSharedObservationApartText},
      {{}, {}, {"11"}, "10", kSharedNeedsAdmissionText},
      {{}, {}, {"10"}, "10", kSharedNeedsAdmissionText},
  };
  for (const Case& c : cases) {
    apart_ = c.apart;
    other_unit_ = c.other_unit;
    unpreparable_ = c.unpreparable;
    auto failed = shared_review(c.due);
    EXPECT_EQ(failure_text(failed), c.text);
  }
  EXPECT_TRUE(calls().empty());
}

// The due rig has no complete entry while two other rigs qualify.
TEST_F(SharedCohortReview, ADueRigOutsideThePolicyIsAnInvalidCohort) {
  save_controls({"9", "10"});
  auto failed = shared_review("12");
  EXPECT_EQ(failure_text(failed), kSharedCohortInvalidText);
  EXPECT_TRUE(calls().empty());
}

TEST_F(SharedCohortReview, ARecommendationWithoutTheSharedMembersStaysRetained) {
  save_controls({"9", "10"});
  testing::SharedPricingDecision decision;
  decision.omit_shared_members = true;
  shared_->decide(decision);
  auto failed = shared_review("9");
  ASSERT_FALSE(failed.ok());
  const std::vector<Pending> retained = pending();
  ASSERT_EQ(retained.size(), 1U);
  EXPECT_EQ(pending_operation(retained[0]), "pricing_recommend");
  auto stored = load_automation_review(handle(), std::string(pending_request_id(retained[0])));
  ASSERT_TRUE(stored.ok());
  EXPECT_FALSE(stored->reply.has_value());
}

TEST_F(SharedCohortReview, AHeldSharedReplyIsRecordedAsHeld) {
  save_controls({"9", "10"});
  testing::SharedPricingDecision decision;
  decision.decision = "hold";
  decision.reason = "local_cooldown";
  shared_->decide(decision);
  auto outcome = shared_review("10");
  ASSERT_TRUE(outcome.ok()) << failure_text(outcome);
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ((*outcome)->kind, ReviewOutcomeKind::Held);
  EXPECT_FALSE((*outcome)->candidate_price.has_value());
}

TEST_F(SharedCohortReview, AStaleGenerationSendsNothing) {
  save_controls({"9", "10"});
  auto stale = run_shared_review(handle(), shared_environment(), generation() - 1, "9", "BTC", std::nullopt);
  ASSERT_FALSE(stale.ok());
  ASSERT_TRUE(stale.error().error.has_value());
  EXPECT_TRUE(prepared_.empty());
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace bw
