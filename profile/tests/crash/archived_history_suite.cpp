// History across sealed journal segments: the finished pricing exchanges
// read the same, in the same order, before and after the live journal is
// sealed, page by page across the live table and every segment.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include <string>
#include <vector>

#include "profile/handle/profile_handle.h"
#include "profile/journal_archive/journal_rotation.h"
#include "profile/operations/archive_history/archived_executions.h"
#include "profile/operations/archive_history/pricing_history_across_segments.h"
#include "profile/price_tables/road_room.h"
#include "profile/tests/crash/crash_checks.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using namespace crash_test;

void walk_road(const std::string& folder) {
  prepare_store(folder);
  auto store = open_customer_database(folder);
  ASSERT_TRUE(store.ok());
  std::vector<OpenPriceExecution> executions;
  for (const RoadStep& step : listing_road()) {
    auto done = step.run(*store, find_execution(executions, kExecutionId));
    ASSERT_TRUE(done.ok()) << step.name;
    executions = std::move(done->executions);
  }
}

std::vector<std::string> history_ids(ProfileHandle& handle, std::uint32_t limit) {
  std::vector<std::string> ids;
  std::optional<CompletedPricingCursor> cursor;
  for (int pages = 0; pages < 100; ++pages) {
    auto page = fetch_pricing_history_across_segments(handle, cursor, limit);
    EXPECT_TRUE(page.ok());
    if (!page) break;
    for (const CompletedPricingEntry& entry : page->entries) ids.push_back(entry.request_id);
    cursor = page->next;
    if (!cursor) break;
  }
  return ids;
}

TEST(ArchivedHistory, FinishedExchangesReadTheSameBeforeAndAfterEachSeal) {
  testing::TempDir dir{"bw-archived-history"};
  walk_road(dir.path());
  auto store = open_customer_database(dir.path());
  ASSERT_TRUE(store.ok());
  auto opened = ProfileHandle::open_store(std::move(*store), road_admission(), AdmissionCheck{});
  ASSERT_TRUE(opened.ok());
  ProfileHandle& handle = *opened;

  const std::vector<std::string> live = history_ids(handle, 256);
  ASSERT_GE(live.size(), 1U);
  auto state = handle.read_profile_state();
  ASSERT_TRUE(state.ok());
  auto rotated = rotate_price_journal(handle, state->snapshot.generation);
  ASSERT_TRUE(rotated.ok());
  // Nothing is left in the live table: every row comes from the segment.
  for (std::uint32_t limit : {1U, 2U, 256U}) EXPECT_EQ(history_ids(handle, limit), live) << limit;

  // A second, empty seal: the history still pages past it.
  auto again = rotate_price_journal(handle, rotated->snapshot.generation);
  ASSERT_TRUE(again.ok());
  for (std::uint32_t limit : {1U, 3U}) EXPECT_EQ(history_ids(handle, limit), live) << limit;

  // The settled execution itself, now only in the first segment.
  auto archived = list_recent_archived_executions(handle, 256);
  ASSERT_TRUE(archived.ok());
  ASSERT_EQ(archived->size(), 1U);
  EXPECT_EQ((*archived)[0].execution_id(), kExecutionId);
  EXPECT_EQ((*archived)[0].state, state->executions.front().state);
  for (std::uint16_t limit : {std::uint16_t{0}, std::uint16_t{257}}) {
    auto bad = list_recent_archived_executions(handle, limit);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().profile.kind, ProfileErrorKind::Corrupt);
  }

  auto refused = fetch_pricing_history_across_segments(handle, std::nullopt, 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().profile.kind, ProfileErrorKind::Corrupt);
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

std::uint64_t file_bytes(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// The disk figures of one settled road against the fakes: what the live
// database grows by, and what its sealed segment then takes.
TEST(ArchivedHistory, DiskFiguresOfOneSettledRoad) {
  testing::TempDir fresh{"bw-archived-fresh"};
  prepare_store(fresh.path());
  const std::uint64_t empty = file_bytes(fresh.path() + "/customer.sqlite3");
  testing::TempDir dir{"bw-archived-figures"};
  walk_road(dir.path());
  const std::uint64_t settled = file_bytes(dir.path() + "/customer.sqlite3");
  auto store = open_customer_database(dir.path());
  ASSERT_TRUE(store.ok());
  auto usage = read_price_journal_usage(store->connection());
  ASSERT_TRUE(usage.ok());
  auto opened = ProfileHandle::open_store(std::move(*store), road_admission(), AdmissionCheck{});
  ASSERT_TRUE(opened.ok());
  auto state = opened->read_profile_state();
  ASSERT_TRUE(state.ok());
  ASSERT_TRUE(rotate_price_journal(*opened, state->snapshot.generation).ok());
  const std::uint64_t segment = file_bytes(dir.path() + "/journal-archive-000001.sqlite3");
  EXPECT_GT(segment, 0U);
  ::testing::Test::RecordProperty("live_growth_bytes", std::to_string(settled - empty));
  ::testing::Test::RecordProperty("phase_cell_bytes", std::to_string(usage->cell_bytes));
  ::testing::Test::RecordProperty("segment_bytes", std::to_string(segment));
  std::printf("one settled road: live database +%llu bytes (phase cells %llu), sealed segment %llu bytes\n",
              static_cast<unsigned long long>(settled - empty), static_cast<unsigned long long>(usage->cell_bytes),
              static_cast<unsigned long long>(segment));
}

}  // namespace
}  // namespace bw
