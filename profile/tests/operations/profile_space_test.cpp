/*
 * Checks how a profile folder's disk use is measured and how the warning is derived from it. The
 * first test lays out files in a temporary folder and reads them through read_profile_space; the
 * others give plain numbers to the percent, warning and byte text functions. The space needed for
 * a seal is a quarter of the live bytes plus the live bytes that the kept journal does not already
 * cover, and it is weighed against the free space.
 */
#include "profile/operations/archive_space/profile_space.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/temp_dir.h"

namespace bw {
namespace {

TEST(ProfileSpace, CountsTheLiveDatabaseItsSideFilesAndEverySegment) {
  testing::TempDir dir{"bw-space"};
  // The sizes are chosen so that a file counted by mistake shows in the sums. Segment 2 is written
  // before segment 1, yet the result must list them by number.
  testing::write_text_file(dir / "customer.sqlite3", std::string(4096, 'd'));
  testing::write_text_file(dir / "customer.sqlite3-journal", std::string(512, 'j'));
  testing::write_text_file(dir / "journal-archive-000002.sqlite3", std::string(300, 'b'));
  testing::write_text_file(dir / "journal-archive-000001.sqlite3", std::string(200, 'a'));
  // Neither a segment nor a side file.
  testing::write_text_file(dir / "journal-archive-000003.sqlite3.partial", std::string(999, 'p'));
  testing::write_text_file(dir / "customer.sqlite3-other", std::string(999, 'o'));
  // A directory with a segment's name must be left out, so only two segments are expected. The
  // call is asserted because the case would prove nothing if the directory were missing.
  ASSERT_EQ(::mkdir((dir / "journal-archive-000004.sqlite3").c_str(), 0700), 0);
  auto folder = bind_directory_path(dir.path());
  auto database = open_file_shared_read(dir / "customer.sqlite3");
  ASSERT_TRUE(folder && database);

  auto space = read_profile_space(*folder, *database);
  ASSERT_TRUE(space) << int(space.error().kind);
  EXPECT_EQ(space->live_bytes, 4096U + 512U);
  ASSERT_EQ(space->segments.size(), 2U);
  EXPECT_EQ(space->segments[0], (ArchiveSegmentFile{1, 200}));
  EXPECT_EQ(space->segments[1], (ArchiveSegmentFile{2, 300}));
  EXPECT_EQ(space->segment_bytes, 500U);
  // Free space depends on the machine that runs the test, so only a value above zero can be
  // expected.
  EXPECT_GT(space->free_bytes, 0U);
  // The journal is also part of live_bytes, which is 4608. The need below is therefore 4608 / 4 =
  // 1152 plus 4608 - 512 = 4096, together 5248.
  EXPECT_EQ(space->journal_bytes, 512U);
  // A quarter of the live files for the segment, and the rest of a journal
  // as large as they are beyond the one kept.
  EXPECT_EQ(rotation_need_bytes(*space), (4096U + 512U) / 4 + 4096U);
}

TEST(ProfileSpace, WarnsOnceTheNextSealNeedsEightyPercentOfTheFreeSpace) {
  struct Case {
    std::uint64_t live;
    std::uint64_t journal;  // kept from earlier commits, within `live`
    std::uint64_t free;
    std::optional<unsigned> percent;
  };
  const Case cases[] = {
      {0, 0, 0, std::nullopt},          // nothing stored: nothing to seal
      {160, 0, 1000, std::nullopt},     // 160 / 4 + 160: 20%
      {639, 0, 1000, std::nullopt},     // 160 + 639: 79.9%
      {640, 0, 1000, 80U},
      {720, 0, 1000, 90U},
      {800, 0, 1000, 100U},
      {900, 0, 1000, 100U},             // more than is left
      {800, 100, 1000, 90U},            // a kept journal is reused: 200 + 700
      {800, 800, 1000, std::nullopt},   // 200: the journal is already as large
      {1, 0, 0, 100U},
      {UINT64_MAX, 0, UINT64_MAX, 100U},
  };
  for (const Case& c : cases) {
    ProfileSpace space;
    space.live_bytes = c.live;
    space.journal_bytes = c.journal;
    space.free_bytes = c.free;
    // No percent means no warning. The result stops at 100 even when the need is larger, when no
    // space is free, or when a quarter more than UINT64_MAX would not fit in 64 bits.
    EXPECT_EQ(disk_need_percent(space), c.percent) << c.live << "/" << c.journal << " of " << c.free;
  }
  ProfileSpace space;
  // The need is 180 MB + 720 MB = 900 MB, which is 90% of the free 1.0 GB and agrees with the
  // percent passed in.
  space.live_bytes = 720'000'000;
  space.free_bytes = 1'000'000'000;
  EXPECT_EQ(disk_space_warning(space, 90),
            "The disk that holds this profile is nearly full: sealing the finished price journal needs 90% of the "
            "1.0 GB left. Free some space; price changes stop when the journal can neither be sealed nor grow, and "
            "saved data is retained.");
  // At 100 the text gives up the percentage, because the true need may lie above it.
  EXPECT_NE(disk_space_warning(space, 100).find("needs more than the 1.0 GB left."), std::string::npos);
}

TEST(ProfileSpace, ByteAmountsReadInDecimalUnits) {
  // Halves round up: 15,249 reads 15.2 KB and 15,250 reads 15.3 KB. The unit is settled after
  // rounding, so 999,950 becomes 1.0 MB and not 1000.0 KB.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},         {1, "1 byte"},          {999, "999 bytes"},      {1000, "1.0 KB"},
      {15'249, "15.2 KB"},    {15'250, "15.3 KB"},    {999'949, "999.9 KB"},   {999'950, "1.0 MB"},
      {3'400'000, "3.4 MB"},  {1'234'567'890, "1.2 GB"}, {UINT64_MAX, "18.4 EB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(byte_amount_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace bw
