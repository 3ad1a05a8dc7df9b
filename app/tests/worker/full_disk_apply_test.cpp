// An Apply on a full data disk, then the first Apply once space is freed,
// through the worker's account services on a real profile against the fake
// maker's service and the fake MRR: the disk that holds the profile and the
// nonce store refuses every write that needs room, as a full volume does.
// The first Apply after it settles as any other, in the same command.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/tests/worker/review_apply_road.h"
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
  void tick() {
    worker_clock_.advance_monotonic(std::chrono::seconds(1));
    (void)services_->roles().tick->run_profile_tick(worker_, profile_.get(), {}, shutdown_,
                                                    worker_clock_.monotonic());
  }
};

struct FullDiskCase {
  const char* name;
  FullDiskPoint point;
  int error_number;
};

class FullDiskThenApply : public FullDiskApply, public ::testing::WithParamInterface<FullDiskCase> {};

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

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDiskThenApply,
    ::testing::Values(FullDiskCase{"NoRoom", FullDiskPoint::Grow, ENOSPC},
                      FullDiskCase{"OverQuota", FullDiskPoint::Grow, EDQUOT},
                      FullDiskCase{"NoRoomAtTheFlush", FullDiskPoint::Flush, ENOSPC},
                      FullDiskCase{"NoFileForTheJournal", FullDiskPoint::Create, EDQUOT}),
    [](const ::testing::TestParamInfo<FullDiskCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace bw::review_test
