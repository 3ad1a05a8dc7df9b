// History across sealed journal segments: the finished pricing exchanges
// and the finished executions read the same, in the same order, before and
// after the live journal is sealed, page by page across the live table and
// every segment.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <string>
#include <vector>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/price_journal/archive/archive_open_check.h"
#include "profile/price_journal/archive/archive_open_state.h"
#include "profile/price_journal/archive/archive_segment_cache.h"
#include "profile/operations/archive_space/journal_rotation.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/archive/segment_file_pin.h"
#include "profile/operations/archive_history/execution_history_across_segments.h"
#include "profile/operations/archive_history/pricing_history_across_segments.h"
#include "profile/price_journal/tables/road_room.h"
#include "profile/tests/crash/crash_checks.h"
#include "profile/tests/crash/reopen_support.h"
#include "profile/tests/price_journal/archive/archive_segment_cache_test_peer.h"
#include "testing/temp_dir.h"

namespace bw::crash_test {
namespace {

// One settled execution with its exchanges, on the store as it is.
void walk_steps(const std::string& folder) {
  auto store = open_customer_database(folder);
  ASSERT_TRUE(store.ok());
  walk_whole_road(*store);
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
  walk_settled_road(dir.path());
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

  auto refused = fetch_pricing_history_across_segments(handle, std::nullopt, 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().profile.kind, ProfileErrorKind::Corrupt);
}

struct ExecutionWalk {
  std::vector<std::string> ids;  // newest first
  std::vector<std::optional<FinishedExecutionCursor>> cursors;  // after each page
  std::optional<ProfileErrorKind> failure;
};

// Every page from the newest, as History asks for them, and the cursor
// each page ended with.
ExecutionWalk walk_executions(ProfileHandle& handle, std::uint16_t limit) {
  ExecutionWalk walk;
  std::optional<FinishedExecutionCursor> cursor;
  for (int pages = 0; pages < 100; ++pages) {
    auto page = fetch_execution_history_across_segments(handle, cursor, limit);
    if (!page) {
      walk.failure = page.error().kind == StorageErrorKind::Profile ? page.error().profile.kind : ProfileErrorKind::Io;
      break;
    }
    EXPECT_LE(page->entries.size(), limit);
    for (const OpenPriceExecution& e : page->entries) {
      EXPECT_TRUE(e.is_terminal());
      walk.ids.push_back(e.execution_id());
    }
    cursor = page->next;
    walk.cursors.push_back(cursor);
    if (!cursor) break;
  }
  return walk;
}

std::vector<std::optional<std::uint32_t>> cursor_segments(const ExecutionWalk& walk) {
  std::vector<std::optional<std::uint32_t>> out;
  for (const auto& c : walk.cursors) {
    if (c) out.push_back(c->segment);
  }
  return out;
}

// Three settled roads: two sealed into segments 1 and 2, the last one
// still live. The same road's execution id recurs in each, which the
// cursor's generation tells apart.
class ExecutionHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    walk_settled_road(dir_.path());
    for (int seal = 0; seal < 2; ++seal) {
      {
        auto handle = open_handle(dir_.path());
        ASSERT_TRUE(handle.ok());
        auto state = handle->read_profile_state();
        ASSERT_TRUE(state.ok());
        ASSERT_TRUE(rotate_price_journal(*handle, state->snapshot.generation).ok());
      }
      walk_steps(dir_.path());
    }
  }
  std::string segment_path(std::uint32_t number) const { return dir_.path() + "/" + archive_segment_name(number); }

  testing::TempDir dir_{"bw-execution-history"};
};

TEST_F(ExecutionHistory, PagesCrossFromTheLiveJournalIntoEachSegmentNewestFirst) {
  auto handle = open_handle(dir_.path());
  ASSERT_TRUE(handle.ok());
  // One row per page: the live one, then segment 2's, then segment 1's, the
  // cursor naming where the next page starts.
  const ExecutionWalk single = walk_executions(*handle, 1);
  ASSERT_FALSE(single.failure);
  ASSERT_EQ(single.ids.size(), 3U);
  using Segments = std::vector<std::optional<std::uint32_t>>;
  EXPECT_EQ(cursor_segments(single), (Segments{2U, 1U}));
  std::vector<std::uint64_t> generations;
  for (const auto& c : single.cursors) {
    if (c) generations.push_back(c->created_generation);
  }
  ASSERT_EQ(generations.size(), 2U);
  EXPECT_GT(generations[0], generations[1]);

  // Every page size lists the same three, once each and in that order.
  auto whole = fetch_execution_history_across_segments(*handle, std::nullopt, 256);
  ASSERT_TRUE(whole.ok());
  ASSERT_EQ(whole->entries.size(), 3U);
  EXPECT_FALSE(whole->next);
  for (const std::uint16_t limit : {std::uint16_t{2}, std::uint16_t{3}}) {
    const ExecutionWalk walk = walk_executions(*handle, limit);
    ASSERT_FALSE(walk.failure) << limit;
    ASSERT_EQ(walk.ids.size(), 3U) << limit;
  }
  const ExecutionWalk pairs = walk_executions(*handle, 2);
  EXPECT_EQ(cursor_segments(pairs), (Segments{1U}));

  // A page that starts in segment 1 finds its generation strictly below
  // the cursor; the same cursor past the oldest row ends the history.
  auto last = fetch_execution_history_across_segments(*handle, single.cursors[1], 5);
  ASSERT_TRUE(last.ok());
  ASSERT_EQ(last->entries.size(), 1U);
  EXPECT_FALSE(last->next);

  for (const std::uint16_t limit : {std::uint16_t{0}, std::uint16_t{257}}) {
    auto bad = fetch_execution_history_across_segments(*handle, std::nullopt, limit);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().profile.kind, ProfileErrorKind::Corrupt);
  }
}

// Changed before the open, a segment is found there and left out, and
// History names it; changed while the profile is open, the page that
// reaches it is Corrupt, not an earlier one.
TEST_F(ExecutionHistory, AChangedSegmentRefusesWhenAPageReachesItNotBefore) {
  std::string good;
  {
    std::ifstream in(segment_path(1), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    good = out.str();
  }
  ASSERT_FALSE(good.empty());
  std::string bytes = good;
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
  const auto write = [&](const std::string& what) {
    std::ofstream out(segment_path(1), std::ios::binary | std::ios::trunc);
    out << what;
  };
  write(bytes);
  {
    auto handle = open_handle(dir_.path());
    ASSERT_TRUE(handle.ok());
    ASSERT_EQ(handle->archive().report().faults.size(), 1U);
    EXPECT_EQ(handle->archive().report().faults[0].record.number, 1U);
    const ExecutionWalk walk = walk_executions(*handle, 1);
    EXPECT_EQ(walk.ids.size(), 2U);
    EXPECT_EQ(walk.failure, std::nullopt);
  }
  write(good);
  auto handle = open_handle(dir_.path());
  ASSERT_TRUE(handle.ok());
  EXPECT_TRUE(handle->archive().report().faults.empty());
  write(bytes);
  // The live row and segment 2's read; the page that reaches segment 1 is
  // Corrupt, and the handle stays open for the next read.
  const ExecutionWalk walk = walk_executions(*handle, 1);
  EXPECT_EQ(walk.ids.size(), 2U);
  EXPECT_EQ(walk.failure, ProfileErrorKind::Corrupt);
  EXPECT_TRUE(handle->usable());
  auto first = fetch_execution_history_across_segments(*handle, std::nullopt, 2);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->entries.size(), 2U);
  auto whole = fetch_execution_history_across_segments(*handle, std::nullopt, 3);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().profile.kind, ProfileErrorKind::Corrupt);
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::uint64_t full_openings(ProfileHandle& handle) {
  const auto& cache = handle.archive().segment_cache();
  return cache ? ArchiveSegmentCacheTestPeer::full_openings(*cache) : 0;
}

TEST_F(ExecutionHistory, LaterPagesReadKeptSegmentsUntilAFileChanges) {
  auto handle = open_handle(dir_.path());
  ASSERT_TRUE(handle.ok());
  // One row per page: each segment is opened once, however many pages
  // reach it, and a second walk opens none.
  const ExecutionWalk first = walk_executions(*handle, 1);
  ASSERT_FALSE(first.failure);
  ASSERT_EQ(first.ids.size(), 3U);
  EXPECT_EQ(full_openings(*handle), 2U);
  const ExecutionWalk again = walk_executions(*handle, 1);
  EXPECT_EQ(again.ids, first.ids);
  std::vector<std::string> pricing = history_ids(*handle, 1);
  EXPECT_FALSE(pricing.empty());
  EXPECT_EQ(full_openings(*handle), 2U);

  // The same bytes under a new file: opened and verified again, and read.
  const std::string bytes = read_bytes(segment_path(2));
  ASSERT_FALSE(bytes.empty());
  {
    std::ofstream out(segment_path(2) + ".copy", std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  ASSERT_EQ(std::rename((segment_path(2) + ".copy").c_str(), segment_path(2).c_str()), 0);
  EXPECT_EQ(walk_executions(*handle, 1).ids, first.ids);
  EXPECT_EQ(full_openings(*handle), 3U);

  // Segment 1 changed in place after it was kept: the page that reaches it
  // is refused, never answered from what was kept; segment 2 still reads.
  std::string changed = read_bytes(segment_path(1));
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x01);
  {
    std::ofstream out(segment_path(1), std::ios::binary | std::ios::in | std::ios::out);
    out << changed;
  }
  const ExecutionWalk refused = walk_executions(*handle, 1);
  EXPECT_EQ(refused.ids.size(), 2U);
  EXPECT_EQ(refused.failure, ProfileErrorKind::Corrupt);
  EXPECT_TRUE(handle->usable());
  auto pricing_refused = fetch_pricing_history_across_segments(*handle, std::nullopt, 256);
  ASSERT_FALSE(pricing_refused.ok());
  EXPECT_EQ(pricing_refused.error().profile.kind, ProfileErrorKind::Corrupt);

  // The idle full check and every seal drop what was kept.
  ASSERT_TRUE(handle->archive().segment_cache());
  handle->forget_kept_replays();
  EXPECT_FALSE(handle->archive().segment_cache());
}

TEST_F(ExecutionHistory, APinnedStampSeesAnInPlaceChangeWhoseModifiedTimeWasPutBack) {
  auto folder = bind_directory_path(dir_.path());
  ASSERT_TRUE(folder.ok());
  auto pin = pin_archive_segment_file(*folder, 1);
  ASSERT_TRUE(pin.ok());
  EXPECT_TRUE(archive_segment_file_unchanged(*folder, 1, *pin));
  EXPECT_FALSE(archive_segment_file_unchanged(*folder, 2, *pin));
  struct stat before {};
  ASSERT_EQ(::stat(segment_path(1).c_str(), &before), 0);
  std::string bytes = read_bytes(segment_path(1));
  bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x01);
  {
    std::ofstream out(segment_path(1), std::ios::binary | std::ios::in | std::ios::out);
    out << bytes;
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, segment_path(1).c_str(), times, 0), 0);
  EXPECT_FALSE(archive_segment_file_unchanged(*folder, 1, *pin));
  auto missing = pin_archive_segment_file(*folder, 9);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ProfileErrorKind::Corrupt);
}

}  // namespace
}  // namespace bw::crash_test

namespace bw::crash_test {
namespace {

std::uint64_t file_size_of(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// The disk figures of one settled road against the fakes: what the live
// database grows by, and what its sealed segment then takes.
TEST(ArchivedHistory, DiskFiguresOfOneSettledRoad) {
  testing::TempDir fresh{"bw-archived-fresh"};
  prepare_store(fresh.path());
  const std::uint64_t empty = file_size_of(fresh.path() + "/customer.sqlite3");
  testing::TempDir dir{"bw-archived-figures"};
  walk_settled_road(dir.path());
  const std::uint64_t settled = file_size_of(dir.path() + "/customer.sqlite3");
  auto store = open_customer_database(dir.path());
  ASSERT_TRUE(store.ok());
  auto usage = read_price_journal_usage(store->connection());
  ASSERT_TRUE(usage.ok());
  auto opened = ProfileHandle::open_store(std::move(*store), road_admission(), AdmissionCheck{});
  ASSERT_TRUE(opened.ok());
  auto state = opened->read_profile_state();
  ASSERT_TRUE(state.ok());
  ASSERT_TRUE(rotate_price_journal(*opened, state->snapshot.generation).ok());
  const std::uint64_t segment = file_size_of(dir.path() + "/journal-archive-000001.sqlite3");
  EXPECT_GT(segment, 0U);
  ::testing::Test::RecordProperty("live_growth_bytes", std::to_string(settled - empty));
  ::testing::Test::RecordProperty("phase_cell_bytes", std::to_string(usage->cell_bytes));
  ::testing::Test::RecordProperty("segment_bytes", std::to_string(segment));
  std::printf("one settled road: live database +%llu bytes (phase cells %llu), sealed segment %llu bytes\n",
              static_cast<unsigned long long>(settled - empty), static_cast<unsigned long long>(usage->cell_bytes),
              static_cast<unsigned long long>(segment));
}

}  // namespace
}  // namespace bw::crash_test
