// One member of a shared-rate cohort priced from the cycle's stored shared
// recommendation: the marker's target member first at the common rate with
// the shared reference, and every reason the stored quote can no longer
// price a member closing the cycle as partial before anything is sent.

#include "app/pricing/cohort/cohort_apply.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/pricing/cohort/cohort_quote.h"
#include "app/pricing/cohort/shared_review.h"
#include "app/pricing/economics_sync.h"
#include "app/tests/pricing/automatic/automatic_fixture.h"
#include "platform/credentials/credential_document.h"
#include "profile/operations/economics/economics_operations.h"
#include "testing/fake_service/shared_pricing_script.h"

namespace bw {
namespace {

using automatic_test::kCadence;
using automatic_test::kNow;
const std::string kObservation = "context-shared-observation";

class SharedCohortMemberApply : public automatic_test::AutomaticProfile {
 protected:
  void SetUp() override {
    AutomaticProfile::SetUp();
    shared_ = std::make_unique<testing::FakeSharedPricing>(*service_, *pricing_);
    for (const std::string rig : {"7", "9"}) {
      ASSERT_TRUE(save_owner_economics(handle(), generation(), rig, econ_test::owner_document(), kNow - 50).ok());
      auto synced = sync_owner_economics(
          handle(), EconomicsRigContext{build_economics_binding(member_context(rig)), &testing::installation_signer()},
          *client_, worker_clock_, random_);
      ASSERT_TRUE(synced.ok() && synced->current);
      const economics::ServerHead head = load_owner_economics(handle(), rig).value().value().server.value();
      testing::PricingEconomicsHead quoted;
      quoted.economics_reference = head.economics_reference.value_or("");
      quoted.effective_settings_digest = head.effective_settings_digest.value_or("");
      quoted.commercial_policy_digest = head.commercial_policy_digest.value_or("");
      shared_->quote_economics(rig, quoted);
    }
    turn_on(static_cast<std::int64_t>(kNow));
  }

  PreparedPricingContext member_context(const std::string& rig) {
    PreparedPricingContext context = context_for(rig);
    context.context_id = kObservation;
    context.proof_id = "proof-of-shared-rig-" + rig;
    if (moved_.count(rig) != 0) context.generation = 4;
    return context;
  }

  ListingSnapshot listing(const std::string& rig) {
    ListingSnapshot snapshot;
    snapshot.rig_id = std::stoull(rig);
    snapshot.algorithm = "sha256";
    snapshot.advertised_capacity = "100";
    snapshot.advertised_unit = "th";
    snapshot.currency = "BTC";
    snapshot.price = "0.0001";
    snapshot.price_unit = "th";
    return snapshot;
  }

  // The shared Review of rig 7 stored as the cycle's cohort marker and
  // recommendation, as the cycle step stores them.
  void open_cohort_cycle(const std::string& id) {
    SharedReviewEnvironment env;
    env.prepare_context = [this](const std::string& rig, const std::string&, std::uint64_t) {
      return std::optional<PreparedPricingContext>(member_context(rig));
    };
    env.listing = [this](const std::string& rig, const std::string&) {
      return std::optional<ListingSnapshot>(listing(rig));
    };
    env.clock = &worker_clock_;
    env.random = &random_;
    const CycleStart start = open_cycle(id, static_cast<std::int64_t>(kNow), std::nullopt);
    auto outcome = run_shared_review(handle(), env, generation(), "7", "BTC", id);
    ASSERT_TRUE(outcome.ok() && outcome->has_value()) << (outcome.ok() ? "no cohort" : outcome.error().message);
    auto review = load_automation_review(handle(), *(*outcome)->request_id);
    ASSERT_TRUE(review.ok() && review->reply.has_value());
    const std::vector<std::uint8_t>& bytes = review->reply->document;
    const Json reply = Json::parse(std::string(bytes.begin(), bytes.end()));
    auto marker = build_cohort_target_marker(start, targets_.at(0), reply);
    ASSERT_TRUE(marker.ok());
    ASSERT_TRUE(record_cycle_stage(handle(), generation(), id, CollectionStage{marker->marker}).ok());
    ASSERT_TRUE(
        record_cycle_stage(handle(), generation(), id, RecommendationStage{review->review.request, *review->reply})
            .ok());
    common_ = reply.at("common_candidate");
  }

  CohortApplyEnvironment environment() {
    CohortApplyEnvironment env;
    env.prepare_context = [this](const std::string& rig, const std::string&, std::uint64_t) {
      return std::optional<PreparedPricingContext>(member_context(rig));
    };
    env.listing_snapshot = [this](const std::string& rig, const std::string&) {
      return std::optional<ListingSnapshot>(listing(rig));
    };
    env.validate_identity = [this](const std::string&) -> StorageResult<bool> { return identity_valid_; };
    env.credentials = []() -> StorageResult<CredentialDocument> {
      auto pair = normalize_credential_pair("KEYabcdefgh01234", "SECRETabcdefgh01234");
      if (!pair) return storage_error(pair.error());
      return std::move(*pair);
    };
    // The permit chain is not this test's: the member's permit is only kept.
    env.apply_member = [this](const CohortMemberPermit& permit) -> PricingStepResult<CohortMemberExecution> {
      permits_.push_back(permit);
      return Err{PricingStepFailure::sentence("permit exchange not run here")};
    };
    env.clock = &worker_clock_;
    env.random = &random_;
    return env;
  }

  PricingStepResult<std::optional<std::string>> step(const std::string& id) {
    return quote_shared_cohort(handle(), environment(), id, kCadence);
  }

  std::unique_ptr<testing::FakeSharedPricing> shared_;
  std::set<std::string> moved_;
  bool identity_valid_ = true;
  std::vector<CohortMemberPermit> permits_;
  Json common_;
};

TEST_F(SharedCohortMemberApply, TheTargetMemberIsPermittedAtTheCommonRateWithTheSharedReference) {
  open_cohort_cycle("cycle-shared-0000001");
  auto result = step("cycle-shared-0000001");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "permit exchange not run here")
      << (result.error().error ? static_cast<int>(result.error().error->kind) : -1) << " "
      << (result.error().error ? static_cast<int>(result.error().error->profile.kind) : -1);
  ASSERT_EQ(permits_.size(), 1U);
  const CohortMemberPermit& permit = permits_[0];
  EXPECT_EQ(permit.rig_id, "7");
  EXPECT_EQ(permit.cycle_id, "cycle-shared-0000001");
  EXPECT_EQ(permit.request.binding.rig_id, "7");
  EXPECT_EQ(permit.request.operation.price, common_.get<std::string>());
  EXPECT_EQ(permit.request.execution_id.rfind("pricing-", 0), 0U);
  const AutomationCycle open = cycle("cycle-shared-0000001");
  EXPECT_FALSE(open.terminal.has_value());
  ASSERT_TRUE(load_cycle_cohort(handle(), "cycle-shared-0000001").value()->marker.cohort_digest.has_value());
  EXPECT_EQ(permit.shared.cohort_digest,
            *load_cycle_cohort(handle(), "cycle-shared-0000001").value()->marker.cohort_digest);
}

TEST_F(SharedCohortMemberApply, AMemberTheQuoteNoLongerFitsClosesTheCyclePartialBeforeAnySend) {
  struct Case {
    std::string name;
    std::uint64_t later;  // seconds after the Review
    std::set<std::string> moved;
    bool identity;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {"too-close", 90, {}, true, kSharedQuoteTooCloseText},
      {"expired00", 120, {}, true, kSharedQuoteExpiredText},
      {"proofmove", 0, {"7"}, true, kSharedMemberChangedText},
      {"identity0", 0, {}, false, kSharedIdentityFailedText},
  };
  std::uint64_t ordinal = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "cycle-shared-" + c.name + std::to_string(++ordinal);
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(kNow));
    service_clock_->set(kNow);
    moved_.clear();
    open_cohort_cycle(id);
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(kNow + c.later));
    moved_ = c.moved;
    identity_valid_ = c.identity;
    auto result = step(id);
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, std::string(kSharedHeldPrefix) + std::string(c.text));
    const AutomationCycle closed = cycle(id);
    ASSERT_TRUE(closed.terminal.has_value());
    EXPECT_EQ(closed.terminal->outcome, CycleOutcome::Held);
    EXPECT_EQ(closed.terminal->detail, kSharedRatePartialDetail);
    EXPECT_EQ(closed.held_code, std::optional<std::string>(std::string(kSharedMemberQueuedCode)));
  }
  EXPECT_TRUE(permits_.empty());
}

TEST_F(SharedCohortMemberApply, ASingleRigCycleIsNotACohort) {
  open_cycle("cycle-single-0000001", static_cast<std::int64_t>(kNow), 0);
  auto result = step("cycle-single-0000001");
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->has_value());
}

}  // namespace
}  // namespace bw
