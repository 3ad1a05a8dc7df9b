#pragma once
// A real profile whose saved policy holds rigs 7 and 9 under automatic
// pricing, with synchronized owner economics for both, and a cycle whose
// shared-rate Review against the fake service is stored as the cycle step
// stores it (the cohort marker and the recommendation).

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/tests/pricing/apply/scripted_pacing_wait.h"
#include "app/pricing/cohort/cohort_apply.h"
#include "app/pricing/cohort/shared_review.h"
#include "app/pricing/economics_sync.h"
#include "app/tests/pricing/scripted_pricing_account.h"
#include "app/tests/pricing/automatic/automatic_fixture.h"
#include "platform/credentials/credential_document.h"
#include "testing/fake_service/shared_pricing_script.h"

namespace bw::cohort_test {

using automatic_test::kCadence;
using automatic_test::kNow;
inline const std::string kObservation = "context-shared-observation";

class SharedCohortProfile : public automatic_test::AutomaticProfile {
 protected:
  void SetUp() override {
    AutomaticProfile::SetUp();
    shared_ = std::make_unique<testing::FakeSharedPricing>(*service_, *pricing_);
    for (const std::string rig : {"7", "9"}) {
      testing::PricingEconomicsHead quoted;
      sync_quoted_economics(rig, member_context(rig), quoted);
      ASSERT_FALSE(HasFatalFailure());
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

  // The held listing of a member; a road against the fake MRR holds what
  // that fake lists.
  virtual ListingSnapshot listing(const std::string& rig) {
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
    env.session = &review_account_;
    review_account_.context = [this](const std::string& rig, const std::string&, std::uint64_t) {
      return std::optional<PreparedPricingContext>(member_context(rig));
    };
    review_account_.listing = [this](const std::string& rig, const std::string&) {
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
    env.account = &cohort_account_;
    cohort_account_.context = [this](const std::string& rig, const std::string&, std::uint64_t) {
      if (!context_current_) return std::optional<PreparedPricingContext>();
      return std::optional<PreparedPricingContext>(member_context(rig));
    };
    cohort_account_.listing = [this](const std::string& rig, const std::string&) {
      return std::optional<ListingSnapshot>(listing(rig));
    };
    cohort_account_.identity = [this](const std::string& userid) -> StorageResult<bool> {
      if (identity_check_) return identity_check_(userid);
      return identity_valid_;
    };
    env.credentials = []() -> StorageResult<CredentialDocument> {
      auto pair = normalize_credential_pair("KEYabcdefgh01234", "SECRETabcdefgh01234");
      if (!pair) return storage_error(pair.error());
      return std::move(*pair);
    };
    env.pacing_wait = pacing_wait_.get();
    env.pacing_stop = &pacing_stop_;
    // Unless a test runs the permit chain, the member's permit is only kept.
    env.member_road = apply_member_ != nullptr ? apply_member_ : &kept_;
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
  bool context_current_ = true;  // false: the member's context aged out
  std::vector<CohortMemberPermit> permits_;
  // Keeps the permit a member is handed over with, which no fake server sees.
  struct KeptPermits : CohortMemberApply {
    explicit KeptPermits(std::vector<CohortMemberPermit>& kept) : permits(kept) {}
    PricingStepResult<CohortMemberExecution> apply_member(const CohortMemberPermit& permit) override {
      permits.push_back(permit);
      return Err{PricingStepFailure::sentence("permit exchange not run here")};
    }
    std::vector<CohortMemberPermit>& permits;
  };
  KeptPermits kept_{permits_};
  CohortMemberApply* apply_member_ = nullptr;  // none: the permits are only kept
  // The member's fresh identity validation; empty: `identity_valid_` at once.
  std::function<StorageResult<bool>(const std::string&)> identity_check_;
  std::unique_ptr<PacingWait> pacing_wait_;  // none: a held probe ends the step
  std::atomic<bool> pacing_stop_{false};
  Json common_;
  testing::ScriptedPricingAccount review_account_;
  testing::ScriptedPricingAccount cohort_account_;
};

}  // namespace bw::cohort_test
