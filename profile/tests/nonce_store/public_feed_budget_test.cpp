/*
 * Checks how the budget for anonymous public sends answers on top of a store file. The file must
 * exist already, so the first two tests create it with a keyed open before they open the budget on
 * its path. Each grant uses one unit, and a back-off or a spent budget turns the answer into a
 * wait in seconds on the test's clock. The last test maps store results to answers directly.
 */
#include "profile/nonce_store/public_feed_budget.h"

#include <gtest/gtest.h>

#include "profile/tests/nonce_store/nonce_store_fixture.h"

namespace bw::nonce_test {
namespace {

class PublicEgressTest : public NonceStoreTest {};

TEST_F(PublicEgressTest, ReservesAnonymousUnitsAndHonoursBackOffs) {
  { NonceStore created = open_key(); }
  auto egress = open_public_egress(store_path(), services());
  ASSERT_TRUE(egress);
  PublicEgressBudget& budget = **egress;
  EgressAnswer answer = budget.reserve();
  EXPECT_EQ(answer.grant, EgressGrant::Granted);
  RawDb db(store_path());
  EXPECT_EQ(db.integer("SELECT count(*) FROM bw_provider_egress_attempts"), 1);

  // A back-off recorded for every process holds the next reservation.
  ASSERT_TRUE(budget.record_backoff(120));
  answer = budget.reserve();
  EXPECT_EQ(answer.grant, EgressGrant::Wait);
  // The clock has not moved, so all 120 seconds remain. Advancing by exactly 120 is then enough
  // for a grant.
  EXPECT_EQ(answer.seconds, 120U);
  EXPECT_FALSE(budget.record_backoff(0));
  clock.advance_seconds(120);
  EXPECT_EQ(budget.reserve().grant, EgressGrant::Granted);
}

TEST_F(PublicEgressTest, TheBudgetRunsOutAndAsksToWait) {
  { NonceStore created = open_key(); }
  auto egress = open_public_egress(store_path(), services());
  ASSERT_TRUE(egress);
  for (int i = 0; i < 80; ++i) ASSERT_EQ((*egress)->reserve().grant, EgressGrant::Granted) << i;
  const EgressAnswer answer = (*egress)->reserve();
  // The 81st unit at the same clock time must wait.
  EXPECT_EQ(answer.grant, EgressGrant::Wait);
  EXPECT_GE(answer.seconds, 1U);
}

TEST_F(PublicEgressTest, StoreFailuresAsTheFeedSeesThem) {
  EXPECT_FALSE(open_public_egress(store_path(), services()));  // no store yet
  struct Case {
    ProfileStatus status;
    EgressGrant grant;
    std::uint64_t seconds;
  } cases[] = {
      {Ok<ProfileError>(), EgressGrant::Granted, 0},
      {profile_error(ProfileErrorKind::ProviderWait, 7), EgressGrant::Wait, 7},
      {profile_error(ProfileErrorKind::InUse), EgressGrant::InUse, 0},
      {profile_error(ProfileErrorKind::Corrupt), EgressGrant::Failed, 0},
      {profile_error(ProfileErrorKind::RecoveryRequired), EgressGrant::Failed, 0},
  };
  // Only ProviderWait passes its seconds on; InUse stays separate from Failed.
  for (const auto& c : cases) {
    const EgressAnswer answer = egress_answer_of(c.status);
    EXPECT_EQ(answer.grant, c.grant);
    EXPECT_EQ(answer.seconds, c.seconds);
  }
}

}  // namespace
}  // namespace bw::nonce_test
