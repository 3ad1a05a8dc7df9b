// Adopting a verified observation: the freshness window and what the held
// snapshot and the window show.

#include "app/account/delegated/snapshot_adoption.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

TEST(SnapshotAdoption, TheFreshWindowIsWhatIsLeftUpToTwoMinutes) {
  EXPECT_EQ(snapshot_fresh_seconds(1'000, 1'000), 0u);
  EXPECT_EQ(snapshot_fresh_seconds(900, 1'000), 0u);
  EXPECT_EQ(snapshot_fresh_seconds(1'030, 1'000), 30u);
  EXPECT_EQ(snapshot_fresh_seconds(1'600, 1'000), 120u);
}

TEST(SnapshotAdoption, AnAdoptedSnapshotIsHeldAndShown) {
  AccountSession session;
  SharedStatusCell shared;
  ObservationReply observation;
  observation.issued_at = 990;
  observation.expires_at = 1'600;  // ten minutes left: shown fresh for two
  const std::vector<RigScope> scope = {RigScope{"7", 2, std::string(32, 'a')}};
  const std::chrono::nanoseconds mono = std::chrono::seconds(50) + std::chrono::nanoseconds(5);
  adopt_listing_snapshot(session, shared, observation, scope, {RigDetail{}}, 1'000, mono);

  ASSERT_TRUE(session.snapshot);
  EXPECT_EQ(session.snapshot->scope, scope);
  EXPECT_EQ(session.snapshot->adopted_at, mono);
  EXPECT_EQ(session.snapshot->fresh_until, mono + std::chrono::seconds(120));
  const SharedStatus s = *shared.copy();
  EXPECT_EQ(s.observation_rows.size(), 1u);
  EXPECT_EQ(s.observed_from, 990u);
  EXPECT_EQ(s.valid_until, 1'600u);
  EXPECT_EQ(s.observation_deadline, (Instant{170, 5}));
  EXPECT_TRUE(s.observation_fresh);
  EXPECT_EQ(s.status_text, kSnapshotAdoptedText);

  // Already past its expiry: held with an empty window, never shown fresh.
  observation.expires_at = 900;
  adopt_listing_snapshot(session, shared, observation, scope, {}, 1'000, mono);
  EXPECT_EQ(session.snapshot->fresh_until, mono);
  EXPECT_FALSE(shared.copy()->observation_fresh);
}

}  // namespace
}  // namespace bw
