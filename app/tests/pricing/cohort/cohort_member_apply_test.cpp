// A shared-rate cohort member's permit chain against the fake service and
// the fake MRR: the permit request and the cycle's result row are one
// write, and nothing is signed without an account session.

#include "app/pricing/cohort/cohort_member_apply.h"

#include <gtest/gtest.h>

#include "app/pricing/pricing_controller.h"
#include "app/tests/pricing/apply/apply_road_fixture.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/automation/automation_writes.h"

namespace bw::apply_test {
namespace {

const std::string kCycle = "cycle-cohort-member-0001";

class CohortMemberApply : public ApplyRoad {
 protected:
  void SetUp() override {
    ApplyRoad::SetUp();
    wait_out_pacing();
    Json rig = bw::testing::FakeMrr::sample_rig("43", mrr_->rig("42")->at("owner").get<std::string>());
    rig["price"]["BTC"]["autoprice"] = false;
    rig["hashrate"]["advertised"]["hash"] = "100.5";
    mrr_->put_rig(std::move(rig));

    PricingPolicyInput in;
    // The fake service's candidate 0.00012 is a 20 % rise on the listed 0.0001.
    in.max_step_percent = "20";
    in.cadence_seconds = 900;
    in.rig_ids = std::vector<std::string>{"42", "43"};
    for (const char* id : {"42", "43"}) in.bounds.push_back(PolicyBoundInput{id, "0.0001", "0.001", true, "BTC"});
    in.minimum_rental_hours = 3;
    in.generation = generation();
    PricingControllerView scratch;
    ASSERT_TRUE(save_pricing_policy(scratch, handle(), kStart - 100, in, in.rig_ids).ok());
    const AutomationPolicy policy = load_current_automation_policy(handle()).value().value();
    ASSERT_TRUE(enable_automation(handle(), generation(),
                                  static_cast<std::int64_t>(load_automation_head(handle()).value().revision),
                                  policy.policy_digest, static_cast<std::int64_t>(kStart))
                    .ok());
    const AutomationHead head = load_automation_head(handle()).value();
    auto start = new_cycle_reference(kCycle, policy.policy_digest, policy.scope_digest,
                                     static_cast<std::int64_t>(head.revision),
                                     static_cast<std::int64_t>(head.stop_generation), static_cast<std::int64_t>(kStart));
    ASSERT_TRUE(start.ok());
    ASSERT_TRUE(start_automation_cycle(handle(), generation(), *start).ok());

    reference_ = make_shared_pricing_reference("recommendation-shared-01", std::string(64, 'd'),
                                               std::string(64, 'e'))
                     .value();
  }

  // The fake listing service echoes the reference in its challenge reply
  // only; the service carries it on through the recommendation and permit.
  void echo_reference_once() {
    const Json echoed{{"recommendation_id", reference_.recommendation_id},
                      {"recommendation_digest", reference_.recommendation_digest},
                      {"cohort_digest", reference_.cohort_digest}};
    service_->fail_next("pricing_recommend", bw::testing::ServiceFault::change_member("shared_pricing", echoed));
    service_->fail_next("pricing_permit", bw::testing::ServiceFault::change_member("shared_pricing", echoed));
  }

  CohortMemberPermit member(const std::string& rig) {
    echo_reference_once();
    CohortMemberPermit permit;
    permit.cycle_id = kCycle;
    permit.rig_id = rig;
    permit.currency_index = 0;
    permit.request = permit_request();
    permit.request.binding.rig_id = rig;
    permit.request.binding.proof_id = "proof-0123456789" + rig;
    permit.request.before_snapshot.rig_id = std::stoull(rig);
    permit.shared = reference_;
    permit.provider_userid = binding_.provider_userid;
    permit.now = service_clock_->now_unix_seconds();
    return permit;
  }

  CohortMemberRoad road() { return CohortMemberRoad{handle(), &*session_, *access_, binding_of_store_}; }

  std::vector<std::string> batch_bodies() const {
    std::vector<std::string> out;
    for (const auto& r : mrr_->requests()) {
      if (r.target.find("/rig/batch") != std::string::npos) out.push_back(r.body);
    }
    return out;
  }

  SharedPricingReference reference_;
};

TEST_F(CohortMemberApply, WithoutASessionNothingIsSignedOrStored) {
  CohortMemberRoad unsigned_road{handle(), nullptr, *access_, binding_of_store_};
  auto refused = unsigned_road.apply_member(member("42"));
  ASSERT_FALSE(refused.ok());
  ASSERT_TRUE(refused.error().error.has_value());
  EXPECT_EQ(refused.error().error->kind, StorageErrorKind::InvalidRequest);
  EXPECT_TRUE(service_->log().empty());
  EXPECT_TRUE(load_cycle_results(handle(), kCycle).value().empty());
}

TEST_F(CohortMemberApply, APermitTheCycleCannotBindStoresNeither) {
  // This cycle holds no shared recommendation, so its result row is
  // refused; the permit request travels in the same write and is not
  // stored either, and nothing reaches MRR.
  auto refused = road().apply_member(member("42"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(batch_bodies().size(), 0u);
  EXPECT_EQ(pending_count(), 0u);
  EXPECT_TRUE(load_cycle_results(handle(), kCycle).value().empty());
}

}  // namespace
}  // namespace bw::apply_test
