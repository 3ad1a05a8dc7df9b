/*
 * Pins the exact wording of the time texts and the arithmetic behind them. Tests that print a
 * local date first fix the zone with a scope object, since the result depends on TZ. The duration
 * and age tables need no zone and concentrate on the values where the unit changes. Stored
 * timestamps go through parsing and local formatting together, and rejected ones must come back
 * unchanged.
 */
#include "platform/time/local_time_texts.h"
#include "testing/time_zone_scope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

namespace bw {
namespace {

using ZoneScope = testing::TimeZoneScope;

// Unix times below were computed with python3 calendar.timegm from the UTC
// texts in the comments.
TEST(LocalTimeTexts, UtcClockFaceWithTwelveHourMarks) {
  ZoneScope zone("UTC");
  EXPECT_EQ(format_local_datetime(0), "Jan 1, 1970 12:00 AM local");
  EXPECT_EQ(format_local_datetime(1772668800), "Mar 5, 2026 12:00 AM local");  // 00:00:00
  EXPECT_EQ(format_local_datetime(1772713800), "Mar 5, 2026 12:30 PM local");  // 12:30:00
  EXPECT_EQ(format_local_datetime(1772701500), "Mar 5, 2026 9:05 AM local");   // 09:05:00
  // The 59 extra seconds are dropped, not rounded up to 3:08.
  EXPECT_EQ(format_local_datetime(1772723220 + 59), "Mar 5, 2026 3:07 PM local");  // 15:07:59
}

TEST(LocalTimeTexts, NewYorkAppliesTheRulesOfThatDate) {
  ZoneScope zone("America/New_York");
  EXPECT_EQ(format_local_datetime(1720065600), "Jul 4, 2024 12:00 AM local");  // 04:00 UTC, EDT
  // Midnight UTC on Mar 5 is five hours earlier in EST, so the date moves back a day as well.
  EXPECT_EQ(format_local_datetime(1772668800), "Mar 4, 2026 7:00 PM local");   // EST
  // Spring forward on 2024-03-10: 06:59:59 UTC is 1:59 EST, 07:00 UTC is 3:00 EDT.
  EXPECT_EQ(format_local_datetime(1710053999), "Mar 10, 2024 1:59 AM local");
  EXPECT_EQ(format_local_datetime(1710054000), "Mar 10, 2024 3:00 AM local");
  // Fall back on 2024-11-03: 05:30 and 06:30 UTC are both 1:30 local.
  EXPECT_EQ(format_local_datetime(1730611800), "Nov 3, 2024 1:30 AM local");
  // These instants are 3600 seconds apart but read the same, because the text carries no offset or
  // zone name.
  EXPECT_EQ(format_local_datetime(1730615400), "Nov 3, 2024 1:30 AM local");
}

TEST(LocalTimeTexts, TimesBeyondTheWindowsRangeAreUnavailable) {
  ZoneScope zone("UTC");
  // (2^63 - 1 - 116444736000000000) / 10^7 = 910692730085; `date -u -d @910692730085`.
  EXPECT_EQ(format_local_datetime(910692730085ULL), "Sep 14, 30828 2:48 AM local");
  // One second past the bound is already refused.
  EXPECT_EQ(format_local_datetime(910692730086ULL), "Time unavailable");
  EXPECT_EQ(format_local_datetime(UINT64_MAX), "Time unavailable");
}

TEST(LocalTimeTexts, DurationsInTwoTruncatedUnits) {
  // Values sit on both sides of each unit change. 7259 is 2h 0m 59s and loses its seconds.
  // UINT64_MAX is 213503982334601 days plus 25215 seconds, which is 7 whole hours, so the largest
  // input does not overflow.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0s"},         {59, "59s"},        {60, "1m 0s"},     {303, "5m 3s"},
      {3599, "59m 59s"}, {3600, "1h 0m"},    {7259, "2h 0m"},   {86399, "23h 59m"},
      {86400, "1d 0h"},  {3 * 86400 + 4 * 3600 + 3599, "3d 4h"},
      {UINT64_MAX, "213503982334601d 7h"},
  };
  for (auto [seconds, text] : cases) EXPECT_EQ(format_duration(seconds), text) << seconds;
}

TEST(LocalTimeTexts, AgesGrowIntoMinutesAndHours) {
  // Below an hour only whole minutes count: 463 is 7 * 60 + 43 and reads 7 minutes. From 3600 on
  // the two-unit form takes over, so 90000 = 86400 + 3600 reads 1d 1h.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 seconds ago"},     {1, "1 second ago"},   {2, "2 seconds ago"},   {59, "59 seconds ago"},
      {60, "1 minute ago"},     {119, "1 minute ago"}, {120, "2 minutes ago"}, {463, "7 minutes ago"},
      {3599, "59 minutes ago"}, {3600, "1h 0m ago"},   {21599, "5h 59m ago"},  {90000, "1d 1h ago"},
  };
  for (auto [seconds, text] : cases) EXPECT_EQ(format_age(seconds), text) << seconds;
}

TEST(LocalTimeTexts, RelativeAndDueTexts) {
  ZoneScope zone("UTC");
  EXPECT_EQ(format_relative_time(1000, 1000), "now");
  // The 90 second difference reads the same in both directions; only the words around it change.
  EXPECT_EQ(format_relative_time(1090, 1000), "in 1m 30s");
  EXPECT_EQ(format_relative_time(910, 1000), "1m 30s ago");

  // A due time of 0 means nothing is scheduled, so no date follows.
  EXPECT_EQ(format_due_text("Next check", 0, 1772723220), "Next check: not scheduled");
  EXPECT_EQ(format_due_text("Next check", 1772723220, 1772723220 - 303),
            "Next check in 5m 3s \xC2\xB7 Mar 5, 2026 3:07 PM local");
  EXPECT_EQ(format_due_text("Next check", 1772723220, 1772723220),
            "Next check due now \xC2\xB7 Mar 5, 2026 3:07 PM local");
  // Ten seconds late still reads "due now"; a due line does not turn into "ago".
  EXPECT_EQ(format_due_text("Rental ends", 1772723220, 1772723220 + 10),
            "Rental ends due now \xC2\xB7 Mar 5, 2026 3:07 PM local");
}

TEST(LocalTimeTexts, StoredTimestampsAreReadAsUtc) {
  {
    ZoneScope zone("UTC");
    EXPECT_EQ(format_stored_timestamp("2024-02-29 23:59:59"), "Feb 29, 2024 11:59 PM local");
    EXPECT_EQ(format_stored_timestamp("1970-01-01 00:00:00"), "Jan 1, 1970 12:00 AM local");
    EXPECT_EQ(format_stored_timestamp("2000-02-29 12:00:00"), "Feb 29, 2000 12:00 PM local");
  }
  {
    // A zone away from UTC shows that the stored text is read as UTC: 07:00 becomes 3:00 under
    // daylight saving time, which began at that instant.
    ZoneScope zone("America/New_York");
    EXPECT_EQ(format_stored_timestamp("2024-03-10 07:00:00"), "Mar 10, 2024 3:00 AM local");
  }
  // The entries fail at different stages: length, separators, digits, calendar day, or the range
  // of year and time fields.
  const char* unchanged[] = {
      "2023-02-29 12:00:00",  // no such day
      "1900-02-29 12:00:00",  // century, not a leap year
      "1969-12-31 23:59:59",  // before 1970
      "2024-13-01 00:00:00", "2024-00-10 00:00:00", "2024-04-31 00:00:00",
      "2024-01-01 24:00:00", "2024-01-01 23:60:00", "2024-01-01 23:59:60",
      "2024-01-01T00:00:00",  // T between date and time
      "2024-01-01 00:00:0",   "2024-01-01 00:00:000", "2024/01/01 00:00:00",
      "2024-01-01 0a:00:00",  "",
  };
  for (const char* text : unchanged) EXPECT_EQ(format_stored_timestamp(text), text) << text;
}

TEST(LocalTimeTexts, ClockReading) {
  // Taken before the reading under test, so it is a lower bound; the five seconds allow for a slow
  // run.
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  const std::uint64_t now = read_unix_seconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 5);
  EXPECT_EQ(unix_seconds_from_clock(-1), 0u);
  EXPECT_EQ(unix_seconds_from_clock(1772723220), 1772723220u);
}

}  // namespace
}  // namespace bw
