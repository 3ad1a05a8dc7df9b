// A Review the owner holds awaiting Apply survives an automatic step that
// seals the live price journal: the Apply reads the Review from its own
// review row, which stays live, and asks the service for its own permit
// chain, so sealing the Review's finished exchanges changes nothing the
// owner sees.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "app/pricing/automatic/automatic_cycle.h"
#include "app/tests/pricing/scripted_pricing_account.h"
#include "app/tests/worker/review_apply_road.h"
#include "profile/operations/automation/automation_writes.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/tests/operations/side/side_nonce_store.h"
#include "testing/fake_clock.h"

namespace bw::review_test {
namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

class HeldReviewRotation : public ReviewApplyRoad {
 protected:
  // A Review whose recommendation names the synchronized owner economics.
  std::string review_candidate() {
    EXPECT_TRUE(run(ReviewPrice{profile_generation()}).ok());
    const auto& review = worker_.pricing_view.review;
    EXPECT_TRUE(review.has_value()) << worker_.pricing_view.readiness_text;
    return review ? review->review_id : std::string();
  }

  std::string apply(const std::string& review_id) {
    const auto applied = run(ApplyReviewedPrice{review_id, profile_generation()});
    EXPECT_TRUE(applied.ok()) << (applied.ok() ? "" : profile_error_name(applied.error().profile.kind));
    return worker_.pricing_view.readiness_text;
  }

  // Automatic pricing on and due, with a journal that is due for its
  // rotation after a single finished exchange.
  PricingStepResult<std::optional<std::string>> automatic_step() {
    ProfileHandle& handle = profile_->handle();
    auto head = load_automation_head(handle);
    EXPECT_TRUE(head.ok());
    if (head.ok() && !head->enabled) {
      auto policy = load_current_automation_policy(handle);
      EXPECT_TRUE(policy.ok() && policy->has_value());
      EXPECT_TRUE(enable_automation(handle, profile_generation(), static_cast<std::int64_t>(head->revision),
                                    (*policy)->policy_digest, static_cast<std::int64_t>(*worker_clock_.unix_seconds()))
                      .ok());
    }
    AutomaticCycleEnvironment env;
    env.review.session = &no_context_;  // no context is prepared
    env.review.clock = &worker_clock_;
    env.review.random = &random_;
    env.review.rotation_thresholds = RotationThresholds{kNever, kNever, kNever, 1};
    env.pacing_clock = &pacing_clock_;
    return run_automatic_cycle(handle, env);
  }

  std::vector<ArchiveSegmentRecord> segments() {
    ProfileHandle& handle = profile_->handle();
    auto records = list_archive_segments(handle.store().connection(), handle.admission().binding);
    EXPECT_TRUE(records.ok());
    return records.ok() ? *records : std::vector<ArchiveSegmentRecord>{};
  }

  bool live(const std::string& request_id) {
    auto row = load_pricing_exchange(profile_->handle(), request_id);
    EXPECT_TRUE(row.ok());
    return row.ok() && row->has_value();
  }

  // The first Review synchronizes the owner economics and leaves its two
  // finished exchanges; the journal is started as the first Apply starts
  // it; then the Review the owner holds.
  void held_review_after_a_review() {
    ASSERT_TRUE(hold_signed_snapshot());
    ASSERT_TRUE(synchronize_economics());
    {
      NonceStore store = open_nonce(account_.api_key);
      auto binding = make_nonce_store_binding(std::string(32, 'a'), store.file);
      ASSERT_TRUE(binding.ok());
      ASSERT_TRUE(start_price_journal(profile_->handle(), profile_generation(), *binding).ok());
    }
    held_ = review_candidate();
    ASSERT_FALSE(held_.empty());
    ASSERT_TRUE(live(held_));
    held_candidate_ = worker_.pricing_view.review->candidate_price.value_or("");
  }

  testing::FakeClock pacing_clock_{static_cast<std::int64_t>(kNow)};
  std::string held_;
  std::string held_candidate_;
  testing::ScriptedPricingAccount no_context_;
};

TEST_F(HeldReviewRotation, TheHeldReviewsApplyGoesThroughAfterTheStepSealedTheJournal) {
  held_review_after_a_review();
  auto stepped = automatic_step();
  ASSERT_TRUE(stepped.ok()) << stepped.error().message;
  // The step rotated and started no cycle.
  EXPECT_FALSE(load_automation_head(profile_->handle()).value().active_cycle_id);
  const auto sealed = segments();
  ASSERT_EQ(sealed.size(), 1U);
  // Both Reviews' challenges and recommendations were sealed.
  EXPECT_EQ(sealed[0].pricing_row_count, 4U);
  EXPECT_FALSE(live(held_));
  auto due = price_journal_rotation_due(profile_->handle(), RotationThresholds{kNever, kNever, kNever, 1});
  ASSERT_TRUE(due.ok());
  EXPECT_FALSE(*due);

  start_listing_service();
  EXPECT_EQ(apply(held_), "Applied and settled rig 42 at 0.00012.");
  EXPECT_EQ(mrr_->rig(kRig).value()["price"]["BTC"]["price"], held_candidate_);
  auto pending = list_pending_pricing_requests(profile_->handle());
  ASSERT_TRUE(pending.ok());
  EXPECT_TRUE(pending->empty());
}

}  // namespace
}  // namespace bw::review_test
