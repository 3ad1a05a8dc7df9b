#include "desktop/view_models/archive_space_text.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

TEST(ArchiveSpaceText, SaysWhatTheLiveProfileAndTheSegmentsTakeAndWhatIsFree) {
  EXPECT_EQ(archive_space_text(std::nullopt), QStringLiteral("The space used is shown once a profile is open."));
  EXPECT_EQ(archive_space_text(ArchiveSpaceView{3'400'000, 0, 0, 12'000'000'000}),
            QStringLiteral("This profile uses 3.4 MB: 3.4 MB for the live profile and none yet for sealed price "
                           "journal segments. 12.0 GB is free on this disk."));
  EXPECT_EQ(archive_space_text(ArchiveSpaceView{3'400'000, 1, 16'600'000, 950}),
            QStringLiteral("This profile uses 20.0 MB: 3.4 MB for the live profile and 16.6 MB for 1 sealed price "
                           "journal segment. 950 bytes is free on this disk."));
  EXPECT_TRUE(archive_space_text(ArchiveSpaceView{1, 3, 3, 0}).contains(QStringLiteral("for 3 sealed price journal segments.")));
}

}  // namespace
}  // namespace bw
