// An Apply on a full data disk, then the first Apply once space is freed,
// through the worker's account services on a real profile against the fake
// maker's service and the fake MRR: the disk that holds the profile and the
// nonce store refuses every write that needs room, as a full volume does.
// The first Apply after it settles as any other, in the same command.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "app/pricing/apply/apply_run.h"
#include "app/pricing/reconciliation/open_execution_reconcile.h"
#include "app/pricing/recovery_backoff.h"
#include "app/pricing/settling/marketplace_access.h"
#include "app/tests/worker/review_apply_road.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "testing/full_disk/full_disk_vfs.h"

namespace bw::review_test {
namespace {

using testing::FullDiskFault;
using testing::FullDiskPoint;

class FullDiskApply : public ReviewApplyRoad {
 protected:
  static void SetUpTestSuite() {
    ReviewApplyRoad::SetUpTestSuite();
    testing::install_full_disk_vfs();
  }

  // The worker names the profile's folder as its admission gave it.
  void SetUp() override {
    ReviewApplyRoad::SetUp();
    worker_.profile_folder = dir_.path();
  }

  // The folders the data disk holds: the profile and the nonce store.
  std::vector<std::string> data_disk() const { return {dir_.path(), nonce_dir_.path()}; }

  std::size_t batches() const {
    std::size_t n = 0;
    for (const auto& r : mrr_->requests()) n += r.target.find("/rig/batch") != std::string::npos ? 1U : 0U;
    return n;
  }

  std::string review_candidate() {
    EXPECT_TRUE(synchronize_economics());
    EXPECT_TRUE(run(ReviewPrice{profile_generation()}).ok());
    const auto& review = worker_.pricing_view.review;
    EXPECT_TRUE(review.has_value()) << worker_.pricing_view.readiness_text;
    return review ? review->review_id : std::string();
  }

  // The account tick, as the worker runs it every few seconds.
  AccountTickReport tick() {
    worker_clock_.advance_monotonic(std::chrono::seconds(1));
    return services_->roles().tick->run_profile_tick(worker_, profile_.get(), {}, shutdown_,
                                                     worker_clock_.monotonic());
  }

  std::size_t open_executions() {
    auto executions = profile_->handle().load_open_price_executions();
    EXPECT_TRUE(executions.ok());
    if (!executions) return 0;
    return static_cast<std::size_t>(std::count_if(executions->begin(), executions->end(),
                                                  [](const OpenPriceExecution& e) { return !e.is_terminal(); }));
  }
};

struct FullDiskCase {
  const char* name;
  FullDiskPoint point;
  int error_number;
};

class FullDiskThenApply : public FullDiskApply, public ::testing::WithParamInterface<FullDiskCase> {
 protected:
  // Applies a fresh Review while the disk fills as the listing write goes
  // out: MRR has the change, the Apply is held as sent once, and the summary
  // names it unfinished. The disk stays full unless `free_after_the_apply`
  // (then space is freed before the summary); the caller clears it then.
  void apply_as_the_disk_fills(const FullDiskCase& c, bool free_after_the_apply) {
    ASSERT_TRUE(hold_signed_snapshot());
    const std::string review_id = review_candidate();
    ASSERT_FALSE(review_id.empty());
    start_listing_service();
    const std::vector<std::string> disk = data_disk();
    mrr_->on_request([&](const testing::RecordedRequest& request) {
      if (request.target.find("/rig/batch") != std::string::npos) {
        testing::set_full_disk_fault(disk, c.point, c.error_number);
      }
    });
    const auto held = run(ApplyReviewedPrice{review_id, profile_generation()});
    mrr_->on_request(nullptr);
    if (free_after_the_apply) testing::clear_full_disk_fault();
    ASSERT_TRUE(held.ok()) << profile_error_name(held.error().profile.kind);
    // Sent once and not settled, for want of room: the disk is named, with
    // the way on.
    EXPECT_EQ(worker_.pricing_view.readiness_text,
              "Apply held: " + std::string(kApplyWriteUnsettled) + " " + std::string(kSettleDiskFullText));
    ASSERT_EQ(batches(), 1U);
    ASSERT_TRUE(services_->roles().owner->build_pricing_readiness_summary(worker_, profile_.get(), false).ok());
    ASSERT_TRUE(worker_.interrupted_apply.has_value());
  }
};

TEST_P(FullDiskThenApply, TheFirstApplyOnceSpaceIsFreedSettlesAsAnyOther) {
  const FullDiskCase& c = GetParam();
  ASSERT_TRUE(hold_signed_snapshot());
  const std::string review_id = review_candidate();
  ASSERT_FALSE(review_id.empty());
  start_listing_service();
  {
    const FullDiskFault full(data_disk(), c.point, c.error_number);
    const auto refused = run(ApplyReviewedPrice{review_id, profile_generation()});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(is_disk_full(refused.error())) << profile_error_name(refused.error().profile.kind);
    EXPECT_GT(testing::full_disk_refusals(), 0);
    EXPECT_EQ(batches(), 0U);
    // The account tick goes on meanwhile.
    tick();
  }
  // Space freed: the same Review is applied, sent once and settled in the
  // same command.
  const auto applied = run(ApplyReviewedPrice{review_id, profile_generation()});
  ASSERT_TRUE(applied.ok()) << profile_error_name(applied.error().profile.kind) << ": "
                            << worker_.pricing_view.readiness_text;
  EXPECT_EQ(worker_.pricing_view.readiness_text, "Applied and settled rig 42 at 0.00012.");
  EXPECT_EQ(batches(), 1U);
  EXPECT_EQ(mrr_->rig(kRig).value()["price"]["BTC"]["price"], "0.00012");
}

// The disk fills while the listing write is on its way: MRR has the change,
// but its outcome cannot be journaled, so the Apply rightly says it was sent
// once and is not settled. Once space is freed, the next readback settles it
// as any other Apply's readback would, without waiting on a back-off, and
// nothing is sent again.
TEST_P(FullDiskThenApply, AWriteSentAsTheDiskFillsSettlesAtTheNextReadbackOnceSpaceIsFreed) {
  apply_as_the_disk_fills(GetParam(), true);
  if (HasFatalFailure()) return;
  // The account ticks that follow read the listing back and settle it.
  ASSERT_EQ(open_executions(), 1U);
  // Bounded by one readback's longest pacing wait: never the back-off's
  // minutes.
  for (std::uint64_t i = 0; i <= kLongestReadbackWait && open_executions() != 0; ++i) tick();
  EXPECT_EQ(open_executions(), 0U) << status_text();
  EXPECT_EQ(batches(), 1U);
  EXPECT_EQ(mrr_->rig(kRig).value()["price"]["BTC"]["price"], "0.00012");
  // The pricing page says what became of it, and the Review it applied no
  // longer says its write is not settled yet: that Review is spent.
  ASSERT_TRUE(services_->roles().owner->build_pricing_readiness_summary(worker_, profile_.get(), false).ok());
  EXPECT_TRUE(worker_.pricing_view.readiness_text.starts_with(std::string(kReconciledSettled)))
      << worker_.pricing_view.readiness_text;
  EXPECT_FALSE(worker_.snapshot.pricing_controls.latest_signed_target.has_value())
      << worker_.snapshot.pricing_controls.latest_signed_target->note;
}

// The disk fills as the write goes out and stays full for minutes: every
// try to settle it meets the full disk. Those tries are paced, never one
// per tick, yet once space is freed the next readback settles the write
// within one readback's longest pacing wait, not minutes later behind a
// wait the full disk made, and nothing is sent again.
class FullDiskForMinutes : public FullDiskThenApply {};

TEST_P(FullDiskForMinutes, AWriteTheDiskKeptUnsettledSettlesAtTheNextReadbackOnceSpaceIsFreed) {
  apply_as_the_disk_fills(GetParam(), false);
  if (HasFatalFailure()) {
    testing::clear_full_disk_fault();
    return;
  }

  // Six tries the full disk refuses, as many as it takes a doubling wait
  // to reach its longest; never two without the first wait between them.
  // Each names the disk that holds the change, with the way on.
  std::uint64_t tries = 0;
  std::uint64_t since_last = kRecoveryFirstWait;
  for (std::uint64_t i = 0; i < 2 * kRecoveryLongestWait && tries < 6; ++i) {
    ++since_last;
    const AccountTickReport report = tick();
    if (!report.interrupted_apply_tried) continue;
    EXPECT_GE(since_last, kRecoveryFirstWait);
    since_last = 0;
    ++tries;
    const std::string said = report.status_text.value_or("");
    EXPECT_NE(said.find("The disk that holds the profile folder " + dir_.path() + " is full"), std::string::npos)
        << said;
    EXPECT_NE(said.find("Free space on that disk"), std::string::npos) << said;
  }
  ASSERT_EQ(tries, 6U);
  ASSERT_EQ(open_executions(), 1U) << status_text();
  EXPECT_EQ(batches(), 1U);
  // So does the pricing panel's hold while it holds pricing.
  ASSERT_TRUE(services_->roles().owner->build_pricing_readiness_summary(worker_, profile_.get(), false).ok());
  const std::string& hold = worker_.snapshot.pricing_controls.policy_notice;
  EXPECT_TRUE(hold.starts_with("Pricing is held")) << hold;
  EXPECT_NE(hold.find("The disk that holds the profile folder " + dir_.path() + " is full"), std::string::npos) << hold;

  testing::clear_full_disk_fault();
  for (std::uint64_t i = 0; i <= kLongestReadbackWait && open_executions() != 0; ++i) tick();
  EXPECT_EQ(open_executions(), 0U) << status_text();
  EXPECT_EQ(batches(), 1U);
  EXPECT_EQ(mrr_->rig(kRig).value()["price"]["BTC"]["price"], "0.00012");
  // The owner's next Review names no unfinished Apply, nor the disk.
  ASSERT_TRUE(services_->roles().owner->build_pricing_readiness_summary(worker_, profile_.get(), false).ok());
  EXPECT_FALSE(worker_.interrupted_apply.has_value()) << *worker_.interrupted_apply;
  EXPECT_EQ(worker_.snapshot.pricing_controls.policy_notice.find("is full"), std::string::npos)
      << worker_.snapshot.pricing_controls.policy_notice;
  ASSERT_TRUE(run(ReviewPrice{profile_generation()}).ok());
  EXPECT_EQ(worker_.pricing_view.readiness_text.find("did not finish"), std::string::npos)
      << worker_.pricing_view.readiness_text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDiskThenApply,
    ::testing::Values(FullDiskCase{"NoRoom", FullDiskPoint::Grow, ENOSPC},
                      FullDiskCase{"OverQuota", FullDiskPoint::Grow, EDQUOT},
                      FullDiskCase{"NoRoomAtTheFlush", FullDiskPoint::Flush, ENOSPC},
                      FullDiskCase{"NoFileForTheJournal", FullDiskPoint::Create, EDQUOT}),
    [](const ::testing::TestParamInfo<FullDiskCase>& param_info) { return std::string(param_info.param.name); });

// A disk that refuses every flush stops each tick before its try, so it
// has no tries to pace and is not among these.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullDiskForMinutes,
    ::testing::Values(FullDiskCase{"NoRoom", FullDiskPoint::Grow, ENOSPC},
                      FullDiskCase{"OverQuota", FullDiskPoint::Grow, EDQUOT},
                      FullDiskCase{"NoFileForTheJournal", FullDiskPoint::Create, EDQUOT}),
    [](const ::testing::TestParamInfo<FullDiskCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace bw::review_test
