// A manual Review rotates a due price journal before its first pricing
// request, so an owner who prices only by hand never fills it: never over
// an open execution or pricing request (unless the profile is stranded at a
// limit, when the rotation carries the open execution), and a failed
// rotation leaves the profile as it was, is said in the summary and waits
// for its retry while the Review goes on.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "app/pricing/journal_rotation_step.h"
#include "app/pricing/review/signed_review.h"
#include "app/tests/pricing/journal_rotation_support.h"
#include "app/tests/pricing/scripted_pricing_account.h"
#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/operations/pricing/road_room_ops.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/tests/operations/pricing_road_fixture.h"
#include "profile/tests/price_journal/exchanges/pricing_table_fixture.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"

namespace bw {
namespace {

using execution_test::kExecutionId;
using execution_test::T0;
using pricing_ops_test::PricingRoad;
using pricing_ops_test::world;
constexpr std::uint64_t kRotationAt = T0 + 10;

class ReviewRotation : public PricingRoad {
 protected:
  void SetUp() override {
    PricingRoad::SetUp();
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(kRotationAt));
    const auto& w = world();
    // One finished permit exchange: with a threshold of one row the
    // journal is due.
    ASSERT_TRUE(start_price_journal(handle(), 0, binding_of_store_).ok());
    ASSERT_TRUE(record_pricing_request(handle(), 1, w.road.permit).ok());
    ASSERT_TRUE(complete_pricing_request(handle(), 2, w.road.permit, w.road.permit_ok).ok());
  }

  StorageResult<ReviewOutcome> review() {
    ReviewEnvironment env;
    env.session = &account_;
    account_.context = [](const std::string&, const std::string&, std::uint64_t) {
      return std::optional<PreparedPricingContext>();
    };
    env.clock = &worker_clock_;
    env.random = &random_;
    env.rotation_thresholds.finished_pricing_rows = 1;
    env.rotation_retry = &retry_;
    return review_single_rig(handle(), env, generation());
  }

  std::size_t segments() {
    auto records = list_archive_segments(handle().store().connection(), handle().admission().binding);
    EXPECT_TRUE(records.ok());
    return records ? records->size() : 0;
  }

  testing::FakeClock worker_clock_;
  testing::ScriptedPricingAccount account_;
  bw::testing::ScriptedRandom random_;
  JournalRotationRetry retry_;
};

TEST_F(ReviewRotation, ADueJournalIsSealedBeforeTheReviewGoesOn) {
  auto outcome = review();
  ASSERT_TRUE(outcome.ok());
  // The Review went on past the rotation to its own first refusal.
  EXPECT_EQ(outcome->reason_text, kSavePricingControlsSentence);
  EXPECT_EQ(segments(), 1U);
  auto due = price_journal_rotation_due(handle(), RotationThresholds{1, 1, 1, 1});
  ASSERT_TRUE(due.ok());
  EXPECT_FALSE(*due);
  // Nothing finished is left live: the next Review seals nothing more.
  ASSERT_TRUE(review().ok());
  EXPECT_EQ(segments(), 1U);
}

TEST_F(ReviewRotation, AnOpenExecutionIsNeverInterrupted) {
  ASSERT_TRUE(
      record_execution_prepared(handle(), generation(), world().road.execution, key_hash(), credentials(), kRotationAt)
          .ok());
  auto outcome = review();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->reason_text, kEarlierWorkOpenSentence);
  EXPECT_EQ(segments(), 0U);
}

// An execution left open with the pricing table at its limit: its road
// has no room left, so the Review's rotation step carries it and seals the
// finished exchanges around it.
TEST_F(ReviewRotation, AStrandedProfileIsFreedByTheRotationThatCarriesItsOpenExecution) {
  ASSERT_TRUE(
      record_execution_prepared(handle(), generation(), world().road.execution, key_hash(), credentials(), kRotationAt)
          .ok());
  const std::uint64_t g = generation();
  handle_.reset();
  {
    SqliteConnection db = raw();
    pricing_test::fill_finished_exchanges(db, g, kMaxPricingRows - 1);
  }
  auto opened = open();
  ASSERT_TRUE(opened.ok());
  auto reopened = ProfileHandle::open_store(std::move(*opened), admission(), {});
  ASSERT_TRUE(reopened.ok());
  handle_.emplace(std::move(*reopened));
  ASSERT_TRUE(price_journal_stranded(handle()).value());

  auto outcome = review();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->reason_text, kEarlierWorkOpenSentence);
  EXPECT_EQ(segments(), 1U);
  EXPECT_FALSE(retry_.failure_sentence());
  EXPECT_FALSE(price_journal_stranded(handle()).value());
  auto open_now = handle().find_open_price_execution(kExecutionId);
  ASSERT_TRUE(open_now.ok());
  EXPECT_EQ(open_now->state, ExecutionState::PreparedOnly);
  auto usage = read_price_journal_usage(handle());
  ASSERT_TRUE(usage.ok());
  // Only the permit stays live: its request names the open execution.
  EXPECT_EQ(usage->pricing_rows, 1U);
  EXPECT_EQ(usage->open_executions, 1U);
}

TEST_F(ReviewRotation, AnOpenPricingRequestIsNeverSealed) {
  ASSERT_TRUE(record_pricing_request(handle(), generation(), world().road.claim).ok());
  auto rotated = rotate_price_journal(handle(), generation());
  ASSERT_FALSE(rotated.ok());
  ASSERT_EQ(rotated.error().kind, StorageErrorKind::Profile);
  EXPECT_EQ(rotated.error().profile.kind, ProfileErrorKind::Conflict);
  EXPECT_EQ(segments(), 0U);
  EXPECT_TRUE(handle().usable());
}

TEST_F(ReviewRotation, AFailedRotationChangesNothingAndTheReviewGoesOn) {
  // A folder where the segment would go: it can be neither written nor removed.
  const std::string blocked =
      handle().store().directory().final_path() + "/" + archive_segment_temporary_name(1);
  ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((blocked + "/inside").c_str(), 0700), 0);
  auto outcome = review();
  ASSERT_TRUE(outcome.ok());
  // The Review went on past the failed rotation to its own first refusal.
  EXPECT_EQ(outcome->reason_text, kSavePricingControlsSentence);
  ASSERT_TRUE(retry_.failure_sentence());
  EXPECT_TRUE(retry_.failure_sentence()->starts_with("The finished price changes could not be archived: "));
  // The live profile was never touched: it stays open and unsealed, and
  // the folder that is not the rotation's stays where it is.
  EXPECT_TRUE(handle().usable());
  EXPECT_EQ(segments(), 0U);
  struct stat status {};
  EXPECT_EQ(::stat((blocked + "/inside").c_str(), &status), 0);
  // Within the wait a second Review does not try again; after it, once the
  // way is clear, the journal is sealed.
  ASSERT_EQ(::rmdir((blocked + "/inside").c_str()), 0);
  ASSERT_EQ(::rmdir(blocked.c_str()), 0);
  ASSERT_TRUE(review().ok());
  EXPECT_EQ(segments(), 0U);
  EXPECT_EQ(JournalRotationRetryTestPeer::failures_in_a_row(retry_), 1U);
  worker_clock_.advance_monotonic(std::chrono::seconds(kRotationRetryFirstWait));
  ASSERT_TRUE(review().ok());
  EXPECT_EQ(segments(), 1U);
  EXPECT_FALSE(retry_.failure_sentence());
}

}  // namespace
}  // namespace bw
