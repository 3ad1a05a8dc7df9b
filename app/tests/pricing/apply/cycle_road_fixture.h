#pragma once
// The Apply road of an automatic cycle: the profile of the Apply road with
// a saved policy for its rig, automatic pricing on, and one open cycle
// whose recommendation stage holds a real signed recommendation (asked of
// the fake service's pricing script before the listing script takes over).

#include <gtest/gtest.h>

#include <string>

#include "app/pricing/automatic/cycle_reconcile.h"
#include "app/pricing/cohort/cohort_member_apply.h"
#include "app/pricing/cycle_records/cycle_closing.h"
#include "app/pricing/pricing_controller.h"
#include "app/pricing/retained_exchange.h"
#include "app/pricing/review/review_exchange.h"
#include "app/tests/pricing/apply/apply_road_fixture.h"
#include "core/util/sha.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/automation/automation_writes.h"
#include "testing/fake_clock.h"
#include "testing/fake_service/pricing_script.h"

namespace bw::apply_test {

inline constexpr std::uint32_t kCycleCadence = 900;
inline const std::string kCycleId = "cycle-0001-road";

class CycleRoad : public ApplyRoad {
 protected:
  void SetUp() override {
    ApplyRoad::SetUp();
    PricingPolicyInput in;
    // The fake service's candidate 0.00012 is a 20 % rise on the listed 0.0001.
    in.max_step_percent = "20";
    in.cadence_seconds = kCycleCadence;
    in.rig_ids = std::vector<std::string>{"42"};
    in.bounds.push_back(PolicyBoundInput{"42", "1.5", "9", true, "BTC"});
    in.minimum_rental_hours = 3;
    in.generation = generation();
    PricingControllerView scratch;
    ASSERT_TRUE(save_pricing_policy(scratch, handle(), kStart - 100, in, in.rig_ids).ok());
    auto policy = load_current_automation_policy(handle());
    ASSERT_TRUE(policy.ok() && policy->has_value());
    const AutomationPolicy saved = **policy;
    auto head = load_automation_head(handle());
    ASSERT_TRUE(head.ok());
    ASSERT_TRUE(enable_automation(handle(), generation(), static_cast<std::int64_t>(head->revision),
                                  saved.policy_digest, static_cast<std::int64_t>(kStart))
                    .ok());
    head = load_automation_head(handle());
    ASSERT_TRUE(head.ok());
    ASSERT_TRUE(start_automation_cycle(handle(), generation(),
                                       CycleStart{kCycleId, saved.policy_digest, saved.scope_digest,
                                                  static_cast<std::int64_t>(head->revision),
                                                  static_cast<std::int64_t>(head->stop_generation),
                                                  static_cast<std::int64_t>(kStart)})
                    .ok());
    record_recommendation();
    // The listing script answers from here on.
    bw::testing::ListingScenario scenario;
    scenario.session = binding_;
    listing_ = std::make_unique<bw::testing::FakeListingService>(*service_, scenario);
  }

  // A signed recommendation of the pricing protocol for the Apply road's
  // binding, stored completed and recorded as the cycle's stage.
  void record_recommendation() {
    bw::testing::PricingScenario pricing;
    pricing.session = binding_;
    pricing.default_decision.decision = "price";
    pricing.default_decision.candidate_price = kCandidate;
    bw::testing::FakePricingService script(*service_, pricing);
    auto recommend = challenge_for_recommendation(handle(), *client_, bw::testing::installation_signer(), random_,
                                                  worker_clock_, binding_,
                                                  review_challenge_payload(binding_, stage_test::test_policy()),
                                                  Json::object(), kSingleRigExchangeTexts);
    ASSERT_TRUE(recommend.ok()) << recommend.error().message;
    auto reply = retain_pending_pricing_request(handle(), *client_, *recommend);
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    auto request = encode_pending_pricing_record(*recommend);
    ASSERT_TRUE(request.ok());
    ASSERT_TRUE(record_cycle_stage(handle(), generation(), kCycleId,
                                   RecommendationStage{document(*request), document(reply->text)})
                    .ok());
  }

  static DigestedDocument document(const std::string& text) {
    return DigestedDocument{std::vector<std::uint8_t>(text.begin(), text.end()), sha256_hex(text)};
  }

  // The next permit is recorded by the service and answered after the
  // client's clock has moved past its reply.
  void answer_permit_late() {
    service_->on_delay([this](std::uint64_t seconds) {
      worker_clock_.set_wall_seconds(static_cast<std::int64_t>(service_clock_->now_unix_seconds()));
      reply_clock_.advance_wall(std::chrono::seconds(seconds));
    });
    service_->fail_next(kOpPermit, bw::testing::ServiceFault::delay(40));
  }

  static AutomationLink link() {
    return AutomationLink{kCycleId, "42", PricingCurrency::BTC, static_cast<std::int64_t>(kStart)};
  }

  // The request with the cycle's link.
  PermitRequest linked_request() {
    PermitRequest request = permit_request();
    request.automation = link();
    return request;
  }

  ListingSendResult<PermittedListingUpdate> linked_permit(const PermitRequest& request) {
    return obtain_listing_permit(handle(), *session_, generation(), request);
  }

  // The cycle's write sent after the pacing, settled and its result
  // resolved, with the cycle itself left open.
  void settle_linked_write() {
    wait_out_pacing();
    auto permitted = linked_permit(linked_request());
    ASSERT_TRUE(permitted.ok()) << why(permitted);
    auto done = dispatch(*permitted);
    ASSERT_TRUE(done.ok()) << why(done);
    auto evidence = terminal_member_execution(*done);
    ASSERT_TRUE(evidence.has_value());
    ASSERT_TRUE(resolve_cycle_member_result(handle(), kCycleId, evidence->execution_id, evidence->final_state,
                                            evidence->finished_at, evidence->evidence_sha256)
                    .ok());
  }

  std::vector<AutomationResult> results() {
    auto loaded = load_cycle_results(handle(), kCycleId);
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : profile_error_name(loaded.error().profile.kind)) << " "
                             << (loaded.ok() ? 0 : static_cast<int>(loaded.error().kind));
    return loaded.ok() ? *loaded : std::vector<AutomationResult>{};
  }

  CycleReconcileParts reconcile_parts() {
    CycleReconcileParts parts;
    parts.session = session_current_ ? &*session_ : nullptr;
    parts.access = &*access_;
    parts.pacing_clock = &pacing_clock_;
    return parts;
  }

  PricingStepResult<std::optional<std::string>> reconcile_cycle() {
    return reconcile_listing_state(handle(), reconcile_parts(), kCycleId, kCycleCadence,
                                   static_cast<std::int64_t>(*worker_clock_.unix_seconds()));
  }

  static std::string failure_text(const PricingStepFailure& f) {
    return f.error ? "store kind " + std::to_string(static_cast<int>(f.error->kind)) + " profile " +
                         std::string(profile_error_name(f.error->profile.kind))
                   : f.message;
  }

  bool session_current_ = true;
  bw::testing::FakeClock pacing_clock_;
};

}  // namespace bw::apply_test
