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
#include "app/tests/pricing/cohort/shared_cohort_fixture.h"

namespace bw {
namespace {

using cohort_test::kNow;

class SharedCohortMemberApply : public cohort_test::SharedCohortProfile {};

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
    std::string text;
    bool context_current = true;
  };
  const std::vector<Case> cases = {
      {"too-close", 90, {}, true, std::string(kSharedQuoteTooCloseText)},
      {"expired00", 120, {}, true, std::string(kSharedQuoteExpiredText)},
      {"proofmove", 0, {"7"}, true, std::string(kSharedMemberChangedText)},
      {"identity0", 0, {}, false, std::string(kSharedIdentityFailedText)},
      // The signed listing aged while the cycle waited: a hold for the next
      // cycle, not a state the clock cannot date; the rig it holds is named.
      {"agedctx00",
       0,
       {},
       true,
       "Rig 7's signed listing or controller lease is no longer current; nothing was sent for it, and the next "
       "cycle collects it again.",
       false},
  };
  std::uint64_t ordinal = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "cycle-shared-" + c.name + std::to_string(++ordinal);
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(kNow));
    service_clock_->set_wall_seconds(static_cast<std::int64_t>(kNow));
    moved_.clear();
    open_cohort_cycle(id);
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(kNow + c.later));
    moved_ = c.moved;
    identity_valid_ = c.identity;
    context_current_ = c.context_current;
    auto result = step(id);
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, std::string(kSharedHeldPrefix) + c.text);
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
