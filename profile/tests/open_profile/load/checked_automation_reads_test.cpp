// The automation reads of the store's read frame: the one-result reader of
// a cycle on an automation store, and the frame's own rules (which reads
// re-check the binding) on a verified profile.

#include "profile/tests/open_profile/load/checked_automation_reads_support.h"

#include <gtest/gtest.h>

#include "profile/tests/automation/checks/cycle_store_fixture.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"

namespace bw {
namespace {

using automation_checks_test::CycleStore;
using automation_checks_test::K;

class SingleCycleResult : public CycleStore {};

TEST_F(SingleCycleResult, NoneOneOrARefusal) {
  insert_cycle("cycle-1", false);
  insert_cycle("cycle-2", true);  // one active cycle at a time
  auto none = read_single_cycle_result(db_, kGeneration, "cycle-1");
  ASSERT_TRUE(none.ok()) << profile_error_name(none.error().kind);
  EXPECT_FALSE(*none);

  insert_result("execution-1", "cycle-1", "10", "ETH");
  auto one = read_single_cycle_result(db_, kGeneration, "cycle-1");
  ASSERT_TRUE(one.ok()) << profile_error_name(one.error().kind);
  ASSERT_TRUE(*one);
  EXPECT_EQ((*one)->binding.provider_execution_id, "execution-1");

  struct Case {
    const char* what;
    std::string tamper;
    std::optional<K> kind;
  };
  const Case cases[] = {
      {"a second result of the cycle",
       "INSERT INTO bw_native_automation_results SELECT 'execution-2',cycle_id,rig_id,'BTC',bound_at,"
       "bound_generation,'permit-request-execution-2',outcome,resolved_at,evidence_sha256,resolved_generation "
       "FROM bw_native_automation_results",
       K::Binding},
      {"a rig outside the policy's scope", "UPDATE bw_native_automation_results SET rig_id='11'", K::Binding},
      {"a result bound above the profile's generation",
       "UPDATE bw_native_automation_results SET bound_generation=6", K::Binding},
      {"another cycle's result only", "UPDATE bw_native_automation_results SET cycle_id='cycle-2'", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(after(c.tamper, [&] { return read_single_cycle_result(db_, kGeneration, "cycle-1"); }), c.kind);
  }
}

class CheckedAutomationReads : public store_test::VerifiedProfile {};

// Every read but the head and the review re-checks the binding; those two
// answer on a store whose binding no longer holds.
TEST_F(CheckedAutomationReads, OnlyHeadAndReviewSkipTheBinding) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  ReadFlags flags;
  auto latest = load_checked_latest_policy_digest(*store, admission(), flags);
  ASSERT_TRUE(latest.ok()) << profile_error_name(latest.error().kind);
  EXPECT_FALSE(*latest);
  EXPECT_EQ(flags.admitted, 1);
  EXPECT_EQ(flags.completed, 1);

  ProfileAdmission foreign = admission();
  foreign.protection = nullptr;  // the custody blob cannot be opened
  ReadFlags refused;
  auto cycle = load_checked_cycle_result(*store, foreign, refused, "cycle-1");
  ASSERT_FALSE(cycle.ok());
  EXPECT_EQ(cycle.error().kind, K::Binding);
  EXPECT_EQ(refused.admitted, 0);
  EXPECT_EQ(refused.completed, 0);

  EXPECT_TRUE(load_checked_automation_head(*store).ok());
  // A reader's failure after admission clears `completed`.
  ReadFlags missing;
  auto unknown = load_checked_automation_cycle(*store, admission(), missing, "cycle-1");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(missing.admitted, 1);
  EXPECT_EQ(missing.completed, 0);
}

TEST_F(CheckedAutomationReads, TheReviewReadSkipsTheBinding) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  ProfileAdmission foreign = admission();
  foreign.protection = nullptr;
  auto review = load_checked_automation_review(*store, foreign, "review-1");
  ASSERT_FALSE(review.ok());
  // The reader's own answer for a review never stored, not the binding's.
  EXPECT_NE(review.error().kind, K::Binding);
  EXPECT_NE(review.error().kind, K::Revoked);
}

}  // namespace
}  // namespace bw
