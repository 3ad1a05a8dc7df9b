/*
 * Checks the exact sentences built from an ArchiveSpaceView: the space figures, the card for a
 * faulted history file and the question asked before old segments are removed. Each test fills a
 * view by hand and passes it to one of three text functions, with std::nullopt standing for no
 * open profile. The views are filled by position, so the order of the struct's fields matters
 * here: live bytes, segment count, segment bytes, free bytes, then the removal figures. The fault
 * and note lists are set by name afterwards.
 */
#include "desktop/view_models/archive_space_text.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

TEST(ArchiveSpaceText, SaysWhatTheLiveProfileAndTheSegmentsTakeAndWhatIsFree) {
  EXPECT_EQ(archive_space_text(std::nullopt), QStringLiteral("The space used is shown once a profile is open."));
  EXPECT_EQ(archive_space_text(ArchiveSpaceView{3'400'000, 0, 0, 12'000'000'000}),
            QStringLiteral("This profile uses 3.4 MB: 3.4 MB for the live profile and none yet for sealed price "
                           "journal segments. 12.0 GB is free on this disk."));
  // The total is a sum, 3'400'000 + 16'600'000 = 20.0 MB, in units of 1,000. Below 1,000 the
  // figure stays in whole bytes, so 950 has no decimal, and a count of 1 takes the singular
  // "segment".
  EXPECT_EQ(archive_space_text(ArchiveSpaceView{3'400'000, 1, 16'600'000, 950}),
            QStringLiteral("This profile uses 20.0 MB: 3.4 MB for the live profile and 16.6 MB for 1 sealed price "
                           "journal segment. 950 bytes is free on this disk."));
  EXPECT_TRUE(archive_space_text(ArchiveSpaceView{1, 3, 3, 0}).contains(QStringLiteral("for 3 sealed price journal segments.")));
}

// A profile whose every recorded segment is missing or was set aside has
// segments, just none in the folder: not "none yet".
TEST(ArchiveSpaceText, RecordedSegmentsNotInTheFolderAreNotNoneYet) {
  struct Case {
    std::uint64_t files;
    std::size_t missing;
    std::uint64_t set_aside;
    const char* says;
  };
  const Case cases[] = {
      {0, 0, 0, " and none yet for sealed price journal segments."},
      {0, 1, 0, " and nothing for its 1 sealed price journal segment, which is missing or set aside."},
      {0, 0, 1, " and nothing for its 1 sealed price journal segment, which is missing or set aside."},
      {0, 2, 1, " and nothing for its 3 sealed price journal segments, which are missing or set aside."},
      {1, 2, 0, " and 500 bytes for 1 sealed price journal segment."},
  };
  for (const Case& c : cases) {
    // With one file the segments hold 500 bytes, so the total is 1000 + 500 = 1.5 KB; without
    // files it equals the live 1.0 KB.
    ArchiveSpaceView space{1000, c.files, c.files == 0 ? 0u : 500u, 9000};
    // The "x" of each fault is absent from the expected sentence: here the faults only count. Two
    // missing and one set aside give "its 3 sealed price journal segments", but once a file is
    // present neither count is mentioned.
    for (std::size_t n = 0; n < c.missing; ++n) space.history_faults.push_back({static_cast<std::uint32_t>(n + 1), "x"});
    space.segments_set_aside = c.set_aside;
    EXPECT_EQ(archive_space_text(space).toStdString(),
              "This profile uses " + std::string(c.files == 0 ? "1.0 KB" : "1.5 KB") +
                  ": 1.0 KB for the live profile" + c.says + " 9.0 KB is free on this disk.")
        << c.files << " files, " << c.missing << " missing, " << c.set_aside << " set aside";
  }
}

// The sealed history files the open found missing or damaged, and those it
// set aside, follow the space figures.
TEST(ArchiveSpaceText, NamesTheHistoryFilesTheOpenFoundOrSetAside) {
  ArchiveSpaceView space{1000, 1, 500, 9000};
  space.history_file_notes = {"Sealed price history file journal-archive-000002.sqlite3 is missing.",
                              "The file set-aside-journal-archive-000005.sqlite3 was set aside."};
  EXPECT_TRUE(archive_space_text(space).endsWith(
      QStringLiteral("9.0 KB is free on this disk. Sealed price history file journal-archive-000002.sqlite3 is "
                     "missing. The file set-aside-journal-archive-000005.sqlite3 was set aside.")))
      << archive_space_text(space).toStdString();
}

// Settings resolves one faulted file at a time and says how many wait.
TEST(ArchiveSpaceText, TheFaultCardNamesTheFirstFaultedFile) {
  EXPECT_TRUE(sealed_history_fault_text(std::nullopt).isEmpty());
  ArchiveSpaceView space{1000, 3, 500, 9000};
  EXPECT_TRUE(sealed_history_fault_text(space).isEmpty());
  space.history_faults = {{2, "File 2 is missing."}};
  EXPECT_EQ(sealed_history_fault_text(space), QStringLiteral("File 2 is missing."));
  // Only the first entry is quoted; the rest are counted, so three faults give "2 more".
  space.history_faults.push_back({3, "File 3 is damaged."});
  space.history_faults.push_back({4, "File 4 is damaged."});
  EXPECT_EQ(sealed_history_fault_text(space),
            QStringLiteral("File 2 is missing. 2 more sealed history files wait after this one."));
}

TEST(ArchiveSpaceText, TheRemovalConfirmationSaysWhatGoesAndThatItCannotBeUndone) {
  EXPECT_TRUE(price_history_removal_text(std::nullopt).isEmpty());
  // The removal figures are left at their defaults, so there is nothing to offer and no question.
  EXPECT_TRUE(price_history_removal_text(ArchiveSpaceView{1, 1, 3, 0}).isEmpty()) << "the newest is kept";
  // The size asked about is the 16.6 MB of the two oldest segments, not the 24.9 MB of all three.
  EXPECT_EQ(price_history_removal_text(ArchiveSpaceView{3'400'000, 3, 24'900'000, 950, 2, 16'600'000, 2}),
            QStringLiteral("Remove the 2 oldest sealed price history segments (16.6 MB)? The newest segment and the "
                           "live price journal are kept. The removed price changes no longer appear in History, and "
                           "this cannot be undone. Their copies in the sealed-history folder beside the backups "
                           "are removed too; backups made before no longer hold them. A segment that an open price "
                           "change still needs is never removed."));
  EXPECT_TRUE(price_history_removal_text(ArchiveSpaceView{1, 2, 3, 0, 1, 2, 1})
                  .startsWith(QStringLiteral("Remove the oldest sealed price history segment (2 bytes)?")));
}

}  // namespace
}  // namespace bw
