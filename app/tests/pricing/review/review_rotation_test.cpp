// A manual Review rotates a due price journal before its first pricing
// request, so an owner who prices only by hand never fills it: never over
// an open execution, and a failed rotation is one sentence with the profile
// left as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "app/pricing/review/signed_review.h"
#include "app/tests/pricing/scripted_pricing_account.h"
#include "profile/journal_archive/archive_reads.h"
#include "profile/journal_archive/archive_segment_name.h"
#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/tests/operations/pricing_road_fixture.h"
#include "testing/fake_random.h"
#include "testing/worker_driver/fake_worker_clock.h"

namespace bw {
namespace {

using pricing_ops_test::PricingRoad;
using pricing_ops_test::world;
using namespace execution_test;
constexpr std::uint64_t kAt = T0 + 10;

class ReviewRotation : public PricingRoad {
 protected:
  void SetUp() override {
    PricingRoad::SetUp();
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(kAt));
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
    return review_single_rig(handle(), env, generation());
  }

  std::size_t segments() {
    auto records = list_archive_segments(handle().store().connection(), handle().admission().binding);
    EXPECT_TRUE(records.ok());
    return records ? records->size() : 0;
  }

  FakeWorkerClock worker_clock_;
  testing::ScriptedPricingAccount account_;
  bw::testing::ScriptedRandom random_;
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
  ASSERT_TRUE(record_execution_prepared(handle(), generation(), world().road.execution, key_hash(), credentials(), kAt)
                  .ok());
  auto outcome = review();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->reason_text, kEarlierWorkOpenSentence);
  EXPECT_EQ(segments(), 0U);
}

TEST_F(ReviewRotation, AFailedRotationIsOneSentenceAndChangesNothing) {
  // A folder where the segment would go: it can be neither written nor removed.
  const std::string blocked =
      handle().store().directory().final_path() + "/" + archive_segment_temporary_name(1);
  ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((blocked + "/inside").c_str(), 0700), 0);
  auto outcome = review();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->kind, ReviewOutcomeKind::Held);
  EXPECT_EQ(outcome->reason_text, kRotationFailedSentence);
  // The live profile was never touched: it stays open and unsealed.
  EXPECT_TRUE(handle().usable());
  EXPECT_EQ(segments(), 0U);
}

}  // namespace
}  // namespace bw
