// A profile an earlier reserve left stranded: an execution open while the
// pricing table is full, so its road cannot store its settle and the
// ordinary rotation waits for it for good. The carrying rotation seals the
// finished exchanges it does not name and carries it, and its road then
// ends exactly as it would have without the rotation; a child killed inside
// that rotation leaves the profile before or after it.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/operations/archive_space/journal_rotation.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/sealed_rows.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/tests/crash/crash_checks.h"
#include "profile/tests/crash/reopen_support.h"
#include "profile/tests/price_journal/exchanges/pricing_table_fixture.h"
#include "testing/temp_dir.h"

namespace bw::crash_test {
namespace {

// The road's steps from `from` on, each on the execution the last left.
void walk_from(const std::string& folder, std::size_t from, std::vector<OpenPriceExecution> executions) {
  auto store = open_customer_database(folder);
  ASSERT_TRUE(store.ok());
  const std::vector<RoadStep> road = listing_road();
  for (std::size_t i = from; i < road.size(); ++i) {
    auto done = road[i].run(*store, find_execution(executions, kExecutionId));
    ASSERT_TRUE(done.ok()) << road[i].name << " " << profile_error_debug_text(done.error());
    executions = done->executions;
  }
  ASSERT_TRUE(store_claim_reply(*store).ok());
}

std::vector<OpenPriceExecution> executions_of(const std::string& folder) {
  auto handle = open_handle(folder);
  EXPECT_TRUE(handle.ok());
  if (!handle.ok()) return {};
  auto state = handle->read_profile_state();
  EXPECT_TRUE(state.ok());
  if (!state.ok()) return {};
  return std::vector<OpenPriceExecution>(state->executions().begin(), state->executions().end());
}

std::optional<ProfileErrorKind> refusal_of(const StorageResult<ProfileState>& result) {
  if (result.ok()) return std::nullopt;
  if (result.error().kind != StorageErrorKind::Profile) return ProfileErrorKind::Io;
  return result.error().profile.kind;
}

constexpr std::size_t kFillers = kMaxPricingRows - 1;

// The road up to its claim (open, its claim request unanswered), then the
// pricing table filled to its limit with finished exchanges of no road.
void strand(const std::string& folder) {
  prepare_store(folder);
  auto store = open_customer_database(folder);
  ASSERT_TRUE(store.ok());
  std::vector<OpenPriceExecution> executions;
  const std::vector<RoadStep> road = listing_road();
  for (std::size_t i = 0; i <= step_index("claim_started"); ++i) {
    auto done = road[i].run(*store, find_execution(executions, kExecutionId));
    ASSERT_TRUE(done.ok()) << road[i].name;
    executions = done->executions;
  }
  pricing_test::fill_finished_exchanges(store->connection(), stored_generation(*store), kFillers);
}

std::size_t archived_pricing(ProfileHandle& handle) {
  const IdentityBinding identity = handle.admission().binding;
  auto records = list_archive_segments(handle.store().connection(), identity);
  EXPECT_TRUE(records.ok());
  std::size_t count = 0;
  for (const auto& record : *records) {
    auto segment = open_archive_segment(handle.store().directory(), record, identity);
    EXPECT_TRUE(segment.ok());
    if (!segment.ok()) return 0;
    std::optional<CompletedPricingCursor> after;
    do {
      auto page = page_archived_pricing_exchanges(*segment, identity, after, 256);
      EXPECT_TRUE(page.ok());
      if (!page.ok()) return 0;
      count += page->entries.size();
      after = page->next;
    } while (after);
  }
  return count;
}

TEST(StrandedProfile, TheNextRotationFreesItAndItsRoadEndsAsWithoutOne) {
  testing::TempDir reference{"bw-stranded-reference"};
  prepare_store(reference.path());
  walk_from(reference.path(), 0, {});
  const std::vector<OpenPriceExecution> settled = executions_of(reference.path());
  ASSERT_EQ(settled.size(), 1u);
  ASSERT_EQ(settled[0].state, S::TerminalSettled);

  testing::TempDir dir{"bw-stranded"};
  strand(dir.path());
  std::uint64_t generation = 0;
  {
    auto handle = open_handle(dir.path());
    ASSERT_TRUE(handle.ok());
    generation = handle->read_profile_snapshot().value().snapshot.generation;
    EXPECT_TRUE(price_journal_stranded(*handle).value());
    EXPECT_EQ(refusal_of(rotate_price_journal(*handle, generation)), ProfileErrorKind::Conflict);
    auto rotated = rotate_price_journal(*handle, generation, RotationRoad::Carrying);
    ASSERT_TRUE(rotated.ok()) << profile_error_debug_text(rotated.error().profile);
    EXPECT_EQ(rotated->snapshot.generation, generation + 1);
    auto carried = handle->read_profile_state();
    ASSERT_TRUE(carried.ok());
    ASSERT_EQ(carried->executions().size(), 1u);
    EXPECT_EQ(carried->executions().begin()->state, S::ClaimStarted);
    EXPECT_FALSE(price_journal_stranded(*handle).value());
    // A rotation that has nothing stranded to free refuses.
    EXPECT_EQ(refusal_of(rotate_price_journal(*handle, generation + 1, RotationRoad::Carrying)),
              ProfileErrorKind::Conflict);
    // Only the unanswered claim stays live; the fillers are in History's
    // sealed part.
    EXPECT_EQ(pricing_rows(handle->store(), false), 1);
    EXPECT_EQ(archived_pricing(*handle), kFillers);
  }
  // It opens again (its carried journal verifies) and the road goes on to
  // the very same end.
  walk_from(dir.path(), step_index("claim_started") + 1, executions_of(dir.path()));
  const std::vector<OpenPriceExecution> after = executions_of(dir.path());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].state, S::TerminalSettled);
  EXPECT_EQ(after[0].prepared, settled[0].prepared);
  EXPECT_EQ(after[0].later, settled[0].later);
  // And the ordinary rotation seals it as any other.
  auto handle = open_handle(dir.path());
  ASSERT_TRUE(handle.ok());
  auto sealed = rotate_price_journal(*handle, handle->read_profile_snapshot().value().snapshot.generation);
  ASSERT_TRUE(sealed.ok()) << profile_error_debug_text(sealed.error().profile);
  EXPECT_TRUE(handle->read_profile_state().value().executions().empty());
  EXPECT_EQ(archived_pricing(*handle), kFillers + 2);
}

TEST(StrandedProfileCrash, EveryKillPointRecoversToBeforeOrAfter) {
  struct Point {
    const char* name;
    bool committed;
  };
  const Point points[] = {
      {"journal_archive.segment_verified", false},
      {"journal_archive.live_rows_moved", false},
      {"journal_archive.committed", true},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.name);
    testing::TempDir dir{"bw-stranded-crash"};
    strand(dir.path());
    std::uint64_t generation = 0;
    {
      auto handle = open_handle(dir.path());
      ASSERT_TRUE(handle.ok());
      generation = handle->read_profile_snapshot().value().snapshot.generation;
    }
    die_at(p.name, [&] {
      auto handle = open_handle(dir.path());
      if (!handle.ok()) ::_exit(3);
      (void)rotate_price_journal(*handle, generation, RotationRoad::Carrying);
    });

    auto handle = open_handle(dir.path());
    ASSERT_TRUE(handle.ok());
    auto state = handle->read_profile_state();
    ASSERT_TRUE(state.ok());
    ASSERT_EQ(state->executions().size(), 1u);
    EXPECT_EQ(state->executions().begin()->state, S::ClaimStarted);
    EXPECT_EQ(state->snapshot.generation, generation + (p.committed ? 1 : 0));
    EXPECT_EQ(price_journal_stranded(*handle).value(), !p.committed);
    EXPECT_EQ(archived_pricing(*handle), p.committed ? kFillers : 0u);
    if (!p.committed) {
      auto rotated = rotate_price_journal(*handle, generation, RotationRoad::Carrying);
      ASSERT_TRUE(rotated.ok()) << profile_error_debug_text(rotated.error().profile);
      EXPECT_EQ(archived_pricing(*handle), kFillers);
    }
  }
}

}  // namespace
}  // namespace bw::crash_test
