// The permit of an automatic cycle, checked before it is recorded: against
// the running cycle and head, then against the recommendation the cycle
// stored. Each refusal leaves the store at its generation.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "profile/automation/automation_reads.h"
#include "profile/tests/automation_mutations/mutation_test_db.h"
#include "profile/tests/mutation/mutation_store_fixture.h"
#include "profile/tests/mutation/price_road.h"

namespace bw {
namespace {

using namespace profile_mutation_test;

// The one cycle id SetUp stores; the first refusal case names "cycle-0002" precisely because no
// such row exists.
constexpr const char* kCycle = "cycle-0001";

// SetUp commits three mutations with expected generations 0, 1 and 2, so every test body starts at
// generation 3 and passes 3 to its first commit. Another commit in SetUp would shift those
// literals.
class PermitChecks : public MutationStore {
 protected:
  // A saved policy, enabled, and one cycle started under it (generation 3).
  void SetUp() override {
    // The base SetUp creates the native tables, so it has to run before the first commit.
    MutationStore::SetUp();
    auto store = open();
    ASSERT_TRUE(store.ok());
    policy_ = mutation_test::usd_day_policy(std::nullopt);
    ASSERT_TRUE(commit(*store, 0, WriteAutomation{SavePolicyMutation{policy_}}).ok());
    ASSERT_TRUE(commit(*store, 1,
                       WriteAutomation{EnableAutomationMutation{
                           static_cast<std::int64_t>(head(*store).revision), policy_.policy_digest, 100}})
                    .ok());
    // Read again after the enable has committed, so the cycle start carries the revision and
    // stop_generation of the head as it now stands, not those from before.
    const AutomationHead now = head(*store);
    ASSERT_TRUE(commit(*store, 2,
                       WriteAutomation{StartCycleMutation{CycleStart{
                           kCycle, policy_.policy_digest, policy_.scope_digest,
                           static_cast<std::int64_t>(now.revision),
                           static_cast<std::int64_t>(now.stop_generation), 200}}})
                    .ok());
  }

  // Reads the row on each call and keeps no copy, so a revision taken from it is current for the
  // very next commit.
  static AutomationHead head(CustomerDatabase& store) {
    return read_automation_head(store.connection()).value();
  }

  // The result row the road's permit binds.
  static AutomationResultBinding bound() {
    // The rig, execution, request and currency are copied out of the permit itself, so the row
    // agrees with it until a case changes a field. The dereferences rely on the road's permit
    // having an execution id and a currency that parses.
    const Pending& permit = road_permit();
    return {kCycle,
            permit.binding.rig_id,
            std::string(*pending_permit_execution_id(permit)),
            std::string(pending_request_id(permit)),
            300,
            *parse_pricing_currency(permit.binding.currency)};
  }

  AutomationPolicy policy_;
};

TEST_F(PermitChecks, RefusedAgainstTheCycleHeadAndRecommendation) {
  const Pending& permit = road_permit();
  struct Case {
    const char* what;
    // Deferred, so each request is built inside the loop, under its SCOPED_TRACE.
    std::function<RecordAutomationPermit()> make;
    ProfileErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"a cycle that does not exist",
       [&] {
         // Only the cycle id differs here. A missing cycle is reported as Database, unlike the
         // mismatches below, which are Binding.
         AutomationResultBinding b = bound();
         b.cycle_id = "cycle-0002";
         return RecordAutomationPermit{permit, InsertResultMutation{b}};
       },
       ProfileErrorKind::Database},
      {"a permit without the listing protocol",
       [&] {
         // A copy, because the road's permit is const; the result row still matches it in every
         // other respect.
         Pending plain = permit;
         plain.listing_protocol.reset();
         return RecordAutomationPermit{plain, InsertResultMutation{bound()}};
       },
       ProfileErrorKind::Binding},
      {"a permit of another rig",
       [&] {
         AutomationResultBinding b = bound();
         b.rig_id = "43";
         return RecordAutomationPermit{permit, InsertResultMutation{b}};
       },
       ProfileErrorKind::Binding},
      {"a permit for another execution",
       [&] {
         AutomationResultBinding b = bound();
         b.provider_execution_id = "execution-other";
         return RecordAutomationPermit{permit, InsertResultMutation{b}};
       },
       ProfileErrorKind::Binding},
      {"a request that is no permit",
       [&] { return RecordAutomationPermit{road_recommend(), InsertResultMutation{bound()}}; },
       ProfileErrorKind::Binding},
      {"a cycle without its recommendation",
       [&] { return RecordAutomationPermit{permit, InsertResultMutation{bound()}}; },
       ProfileErrorKind::Binding},
  };
  // A refused commit does not advance the store, so 3 stays the right expected generation for
  // every case. The store is opened anew each time, and the last case uses an unchanged row
  // because SetUp stores no recommendation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = open();
    ASSERT_TRUE(store.ok());
    auto done = commit(*store, 3, c.make());
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().kind, c.kind);
    EXPECT_EQ(read_profile_generation(store->connection()).value(), 3U);
  }
}

TEST_F(PermitChecks, AStoppedHeadIsAConflict) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE(commit(*store, 3,
                     WriteAutomation{StopAutomationMutation{
                         static_cast<std::int64_t>(head(*store).revision)}})
                  .ok());
  // The stop moved the store from 3 to 4, so 4 is current and the Conflict comes from the stopped
  // head, not from a stale expected generation.
  auto done = commit(*store, 4, RecordAutomationPermit{road_permit(), InsertResultMutation{bound()}});
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind, ProfileErrorKind::Conflict);
}

}  // namespace
}  // namespace bw
