// The Settings offer to remove old price history, as the readiness summary
// publishes it: what the removal itself would take, whatever files stand
// in the profile's folder, so that confirming the offer never refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/interfaces/no_profile_views.h"
#include "app/tests/pricing/history/rotating_rigs_fixture.h"
#include "app/worker/handle_profile.h"
#include "app/worker/native_profile_operations.h"
#include "app/worker/readiness_summary.h"
#include "profile/operations/archive_space/segment_removal.h"
#include "profile/price_journal/archive/archive_segment_name.h"

namespace bw::history_test {
namespace {

class OldHistoryOffer : public RotatingRigs {
 protected:
  // The offer as the worker's summary publishes it.
  ArchiveSpaceView offered() {
    ProfileWorker worker;
    worker.snapshot = empty_worker_snapshot();
    worker.shared_status = std::make_shared<SharedStatusCell>(build_no_profile_account_view());
    worker.owner_view = std::make_shared<OwnerViewHolder>();
    EXPECT_TRUE(build_profile_readiness_summary(worker, handle(), {}).ok());
    EXPECT_TRUE(worker.snapshot.archive_space.has_value());
    return worker.snapshot.archive_space.value_or(ArchiveSpaceView{});
  }

  std::string file_of(std::uint32_t segment) const {
    return (std::filesystem::path(dir_.path()) / archive_segment_name(segment)).string();
  }

};

TEST_F(OldHistoryOffer, OffersWhatTheRemovalTakesWhateverFilesStandInTheFolder) {
  price_until_sealed(3);
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<ArchiveSegmentRecord> sealed = segments();
  ASSERT_EQ(sealed.size(), 3U);
  // A copy of an old segment under a newer segment's name stands in the
  // folder: it is no segment, and the newest real one is still kept.
  std::filesystem::copy_file(file_of(1), file_of(4));

  const ArchiveSpaceView space = offered();
  EXPECT_EQ(space.removable_count, 2U);
  EXPECT_EQ(space.removable_through, 2U);
  EXPECT_EQ(space.removable_bytes, sealed[0].file_bytes + sealed[1].file_bytes);
  const auto plan = plan_archive_segment_removal(handle());
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(space.removable_through, plan->through);

  // Confirming the offer removes exactly it.
  auto removed = remove_through(space.removable_through);
  ASSERT_TRUE(removed.ok()) << profile_error_name(removed.error().profile.kind);
  EXPECT_EQ(removed->removed, 2U);
  EXPECT_EQ(removed->freed_bytes, space.removable_bytes);

  // An old file put back from a backup is not offered again: only the
  // newest segment is left, and it is never removed.
  std::filesystem::copy_file(file_of(4), file_of(1));
  const ArchiveSpaceView after = offered();
  EXPECT_EQ(after.removable_count, 0U);
  EXPECT_EQ(after.removable_through, 0U);
  EXPECT_EQ(after.removable_bytes, 0U);
}

}  // namespace
}  // namespace bw::history_test
