// The demonstration's profile of sealed price history, opened as the
// application opens it after its start: admission, the real dispatcher,
// then Open. Its segments are listed and Settings' offer to remove old
// price history takes all but the newest, as confirming it does.

#include "production_worker.h"

#include <set>
#include <string>

#include "app/worker/readiness_summary.h"
#include "platform/time/local_time_texts.h"
#include "profile/operations/archive_history/sealed_history_check.h"
#include "profile/price_journal.h"
#include "testing/demo_server/demo_fakes.h"
#include "testing/sealed_history/sealed_history_profile.h"
#include "testing/time_zone_scope.h"

namespace bw::worker_test {
namespace {

class SealedHistoryProfile : public ProductionWorker {
 protected:
  std::vector<ArchiveSegmentRecord> kept_segments() {
    EXPECT_NE(opened_, nullptr);
    if (opened_ == nullptr) return {};
    auto records = list_archive_segments(opened_->handle().store().connection(),
                                         opened_->handle().admission().binding);
    EXPECT_TRUE(records.ok());
    return records.ok() ? *records : std::vector<ArchiveSegmentRecord>{};
  }
  // The open leaves the older records and the files to a check the
  // worker's ticks carry on: to its end, then the readiness they build
  // again once it ends.
  void settle_sealed_history() {
    ASSERT_NE(opened_, nullptr);
    ProfileHandle& handle = opened_->handle();
    (void)handle.archive().report();
    (void)settle_sealed_history_check(handle);
    ASSERT_TRUE(build_profile_readiness_summary(worker_, handle, {}));
  }
};

TEST_F(SealedHistoryProfile, OpensWithItsSegmentsAndOffersTheOlderOnesForRemoval) {
  const auto made = testing::build_sealed_history_profile(world_.services(), protection_);
  ASSERT_EQ(made.error, "");
  EXPECT_EQ(made.segments, testing::kSealedHistorySegments);
  EXPECT_EQ(made.profile_folder, profile_folder_);

  // The next start finds storage and a profile to open, as the
  // demonstration's first start does.
  start_worker();
  ASSERT_EQ(first_command_, FirstProfileCommand::OpenProfile);
  run(OpenProfile{profile_folder_});
  EXPECT_EQ(worker_.snapshot.profile_status, status_byte(S::Open)) << worker_.snapshot.status_text;
  settle_sealed_history();

  const std::vector<ArchiveSegmentRecord> sealed = kept_segments();
  ASSERT_EQ(sealed.size(), 3U);
  std::uint64_t older_bytes = 0;
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    EXPECT_EQ(sealed[i].number, i + 1);
    // Each segment holds one rotation's finished exchanges.
    EXPECT_EQ(sealed[i].pricing_row_count, RotationThresholds{}.finished_pricing_rows);
    if (i + 1 < sealed.size()) older_bytes += sealed[i].file_bytes;
  }

  ASSERT_TRUE(worker_.snapshot.archive_space.has_value());
  const ArchiveSpaceView offered = *worker_.snapshot.archive_space;
  EXPECT_EQ(offered.segment_count, 3U);
  EXPECT_EQ(offered.removable_count, 2U);
  EXPECT_EQ(offered.removable_through, 2U);
  EXPECT_EQ(offered.removable_bytes, older_bytes);
  EXPECT_TRUE(offered.history_faults.empty());

  // Confirming the offer removes the two older segments; the newest stays.
  run(RemoveOldPriceHistory{worker_.snapshot.profile_generation.value_or(0), offered.removable_through});
  const std::vector<ArchiveSegmentRecord> kept = kept_segments();
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(kept.front().number, 3U);
  ASSERT_TRUE(worker_.snapshot.archive_space.has_value());
  EXPECT_EQ(worker_.snapshot.archive_space->removable_count, 0U);
}

// The demonstration's History shows its sealed exchanges as its own: the
// demonstration's two rigs, asked for in the days up to its first start.
TEST_F(SealedHistoryProfile, ItsHistoryHoldsTheDemonstrationsRigsUpToItsStart) {
  testing::TimeZoneScope zone("UTC");
  constexpr std::uint64_t kStart = 1'800'000'000;
  const auto made =
      testing::build_sealed_history_profile(world_.services(), protection_, testing::kSealedHistorySegments, kStart);
  ASSERT_EQ(made.error, "");
  start_worker();
  run(OpenProfile{profile_folder_});
  run(LoadHistory{0});
  const std::vector<HistoryRow>& rows = worker_.snapshot.history.price_rows;
  ASSERT_FALSE(rows.empty());
  std::set<std::string> rigs;
  std::set<std::string> times;
  for (const HistoryRow& row : rows) {
    rigs.insert(row.rig_id);
    times.insert(row.completed);
  }
  EXPECT_EQ(rigs, (std::set<std::string>{testing::kDemoRentedRig, testing::kDemoSecondRig}));
  // The newest a minute before the start, one rig each.
  EXPECT_TRUE(times.contains("Requested " + format_local_datetime(kStart - 60)));
  EXPECT_TRUE(times.contains("Requested " + format_local_datetime(kStart - 120)));
  for (const std::string& time : times) EXPECT_NE(time.find("2027"), std::string::npos) << time;
}

// The owner moves a sealed file out of the profile's folder, as the
// demonstration invites: the next open names it in Settings, which restores
// it from the folder it went to (true), or sets it aside for good (false).
class SealedHistoryFileMoved : public SealedHistoryProfile, public ::testing::WithParamInterface<bool> {};

TEST_P(SealedHistoryFileMoved, IsNamedThenRestoredOrSetAside) {
  const bool restore = GetParam();
  const auto made = testing::build_sealed_history_profile(world_.services(), protection_);
  ASSERT_EQ(made.error, "");
  const std::filesystem::path kept_aside = world_.make_folder("kept aside");
  const std::filesystem::path file = std::filesystem::path(made.profile_folder) / archive_segment_name(2);
  std::filesystem::rename(file, kept_aside / file.filename());

  start_worker();
  run(OpenProfile{profile_folder_});
  settle_sealed_history();
  ASSERT_TRUE(worker_.snapshot.archive_space.has_value());
  ASSERT_EQ(worker_.snapshot.archive_space->history_faults.size(), 1U);
  EXPECT_EQ(worker_.snapshot.archive_space->history_faults.front().segment, 2U);

  run(ResolveSealedHistoryFile{worker_.snapshot.profile_generation.value_or(0), 2,
                               restore ? std::optional<std::filesystem::path>(kept_aside) : std::nullopt});
  ASSERT_TRUE(worker_.snapshot.archive_space.has_value());
  EXPECT_TRUE(worker_.snapshot.archive_space->history_faults.empty()) << worker_.snapshot.status_text;
  EXPECT_EQ(std::filesystem::exists(file), restore);
}

INSTANTIATE_TEST_SUITE_P(Answers, SealedHistoryFileMoved, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& answer) {
                           return answer.param ? "Restored" : "SetAside";
                         });

TEST_F(SealedHistoryProfile, LeavesStorageThatAlreadyExistsAsItIs) {
  // A profile the owner created stays the one in the folder.
  run(OpenProfile{profile_folder_});
  run(CreateProfile{profile_folder_});
  ASSERT_EQ(worker_.snapshot.profile_status, status_byte(S::Open));
  run(CloseProfile{});
  dispatcher_.reset();

  const auto made = testing::build_sealed_history_profile(world_.services(), protection_);
  EXPECT_EQ(made.error, "the application folder's storage already exists");
  EXPECT_EQ(made.segments, 0U);

  start_worker();
  run(OpenProfile{profile_folder_});
  EXPECT_EQ(worker_.snapshot.profile_status, status_byte(S::Open));
  EXPECT_TRUE(kept_segments().empty());
}

}  // namespace
}  // namespace bw::worker_test
