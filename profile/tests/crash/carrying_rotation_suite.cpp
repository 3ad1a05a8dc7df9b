// The carrying rotation on a profile that holds both kinds of row: a
// settled execution with its exchanges, and an execution left open while
// the pricing table is full. The settled one is sealed, the open one is
// carried; a child killed inside the rotation, or a power loss after any
// prefix of its durable operations, leaves the profile before it or after
// it. A journal changed beside the lock is never signed again.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "profile/automation/tables/automation_records.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/operations/archive_space/journal_rotation.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/tests/crash/crash_checks.h"
#include "profile/tests/crash/reopen_support.h"
#include "profile/tests/crash/durable_operations.h"
#include "profile/tests/price_journal/exchanges/pricing_table_fixture.h"
#include "testing/temp_dir.h"

namespace bw::crash_test {
namespace {

constexpr const char* kOpenExecutionId = "execution-second-0001";

// The whole road settled (its claim and settle exchanges finished), a
// second execution of the rig prepared, then the pricing table filled to
// its limit: the open road cannot store its claim.
void settle_one_strand_another(const std::string& folder) {
  prepare_store(folder);
  auto store = open_customer_database(folder);
  ASSERT_TRUE(store.ok());
  walk_whole_road(*store);
  PreparedListingExecutionV2 next = road_world().road.execution;
  next.execution_id = kOpenExecutionId;
  auto prepared = build_prepared_listing_phase(next, kKeyHash, kRoadAt, road_signer());
  ASSERT_TRUE(prepared.ok());
  auto appended = append_phase(*store, std::move(prepared).value());
  ASSERT_TRUE(appended.ok()) << profile_error_debug_text(appended.error());
  pricing_test::fill_finished_exchanges(store->connection(), stored_generation(*store), kMaxPricingRows - 2);
}

// What the profile holds: its live executions and its sealed ones, each
// segment opened and replayed as History reads it.
struct Held {
  std::uint64_t generation = 0;
  std::vector<std::string> live;
  std::vector<std::string> sealed;
};

Held held_by(ProfileHandle& handle) {
  Held held;
  auto state = handle.read_profile_state();
  EXPECT_TRUE(state.ok());
  if (!state.ok()) return held;
  held.generation = state->snapshot.generation;
  for (const auto& execution : state->executions()) held.live.push_back(execution.execution_id());
  const IdentityBinding identity = handle.admission().binding;
  auto records = list_archive_segments(handle.store().connection(), identity);
  EXPECT_TRUE(records.ok());
  if (!records.ok()) return held;
  for (const auto& record : *records) {
    auto segment = open_archive_segment(handle.store().directory(), record, identity);
    EXPECT_TRUE(segment.ok());
    if (!segment.ok()) continue;
    for (const auto& execution : segment->executions()) {
      EXPECT_TRUE(execution.is_terminal());
      held.sealed.push_back(execution.execution_id());
    }
  }
  return held;
}

const std::vector<std::string> kBoth = {kExecutionId, kOpenExecutionId};
const std::vector<std::string> kOpenOnly = {kOpenExecutionId};
const std::vector<std::string> kSettledOnly = {kExecutionId};

void expect_before(ProfileHandle& handle, std::uint64_t generation) {
  const Held held = held_by(handle);
  EXPECT_EQ(held.generation, generation);
  EXPECT_EQ(held.live, kBoth);
  EXPECT_TRUE(held.sealed.empty());
  EXPECT_TRUE(price_journal_stranded(handle).value());
}

void expect_after(ProfileHandle& handle, std::uint64_t generation) {
  const Held held = held_by(handle);
  EXPECT_EQ(held.generation, generation + 1);
  EXPECT_EQ(held.live, kOpenOnly);
  EXPECT_EQ(held.sealed, kSettledOnly);
  EXPECT_FALSE(price_journal_stranded(handle).value());
}

TEST(CarryingRotationWithFinishedRows, EveryKillPointRecoversToBeforeOrAfter) {
  struct Point {
    const char* name;
    bool committed;
  };
  const Point points[] = {
      {"journal_archive.segment_written", false},
      {"journal_archive.segment_renamed", false},
      {"journal_archive.segment_verified", false},
      {"journal_archive.live_rows_moved", false},
      {"journal_archive.committed", true},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.name);
    testing::TempDir dir{"bw-carrying-crash"};
    settle_one_strand_another(dir.path());
    std::uint64_t generation = 0;
    {
      auto handle = open_handle(dir.path());
      ASSERT_TRUE(handle.ok());
      generation = generation_of(*handle);
      expect_before(*handle, generation);
    }
    die_at(p.name, [&] {
      auto handle = open_handle(dir.path());
      if (!handle.ok()) ::_exit(3);
      (void)rotate_price_journal(*handle, generation, RotationRoad::Carrying);
    });
    auto handle = open_handle(dir.path());
    ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
    if (p.committed) {
      expect_after(*handle, generation);
      continue;
    }
    expect_before(*handle, generation);
    auto rotated = rotate_price_journal(*handle, generation, RotationRoad::Carrying);
    ASSERT_TRUE(rotated.ok()) << profile_error_debug_text(rotated.error().profile);
    expect_after(*handle, generation);
  }
}

// Runs `sql` once on `db` as the rotation's measure of the live tables
// starts: between its verified read of the profile and its reading of the
// journal it seals.
struct BesideTheLock {
  BesideTheLock(sqlite3* connection, const char* change) : db(connection), sql(change) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &BesideTheLock::on_statement, this);
  }
  ~BesideTheLock() { sqlite3_trace_v2(db, 0, nullptr, nullptr); }
  static int on_statement(unsigned, void* context, void* statement, void*) {
    auto* self = static_cast<BesideTheLock*>(context);
    const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (self->ran || text == nullptr || std::string_view(text).find("sum(typeof(terminal)='null')") == std::string_view::npos) {
      return 0;
    }
    self->ran = true;
    EXPECT_EQ(sqlite3_exec(self->db, self->sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(self->db);
    return 0;
  }
  sqlite3* db;
  const char* sql;
  bool ran = false;
};

TEST(CarryingRotationWithFinishedRows, AJournalChangedBesideTheLockIsNeverSignedAgain) {
  struct Change {
    const char* what;
    const char* sql;
  };
  // Each leaves rows that verify one by one and a journal that no longer
  // adds up to its signed head.
  const Change changes[] = {
      {"the settled execution removed whole",
       "DELETE FROM bw_provider_price_journal WHERE sequence<(SELECT max(sequence) FROM bw_provider_price_journal);"
       "DELETE FROM bw_provider_price_executions WHERE terminal IS NOT NULL"},
      {"the settled execution's last entry removed",
       "DELETE FROM bw_provider_price_journal WHERE sequence=(SELECT max(sequence)-1 FROM bw_provider_price_journal)"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    testing::TempDir dir{"bw-carrying-outside"};
    settle_one_strand_another(dir.path());
    auto handle = open_handle(dir.path());
    ASSERT_TRUE(handle.ok());
    const std::uint64_t generation = generation_of(*handle);
    // The rotation's verified read of the profile passes; the rows change
    // after it, as the rotation's own measure of the live tables begins,
    // on the store's connection past every profile write.
    ASSERT_EQ(handle->read_profile_state().value().executions().size(), 2u);
    BesideTheLock writer{handle->store().connection().handle(), change.sql};
    auto rotated = rotate_price_journal(*handle, generation, RotationRoad::Carrying);
    EXPECT_TRUE(writer.ran);
    ASSERT_FALSE(rotated.ok());
    EXPECT_EQ(rotated.error().profile.kind, ProfileErrorKind::Binding);
    // Nothing was sealed: no segment under any name, no record.
    auto records = list_archive_segments(handle->store().connection(), handle->admission().binding);
    if (records.ok()) {
      EXPECT_TRUE(records->empty());
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + archive_segment_name(1)));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + archive_segment_temporary_name(1)));
  }
}

TEST(PowerLossCarryingRotation, EveryPrefixOfTheDurableOperationsRecoversToBeforeOrAfter) {
  testing::TempDir dir{"bw-power-loss-carrying"};
  settle_one_strand_another(dir.path());
  std::uint64_t generation = 0;
  {
    auto handle = open_handle(dir.path());
    ASSERT_TRUE(handle.ok());
    generation = generation_of(*handle);
  }
  DurableOperations recorded(dir.path());
  {
    auto handle = open_handle(dir.path());
    ASSERT_TRUE(handle.ok());
    auto rotated = rotate_price_journal(*handle, generation, RotationRoad::Carrying);
    ASSERT_TRUE(rotated.ok()) << profile_error_debug_text(rotated.error().profile);
  }
  recorded.stop();
  const std::size_t operations = recorded.operations().size();
  ASSERT_GT(operations, 0u);
  bool saw_before = false;
  bool saw_after = false;
  for (std::size_t count = 0; count <= operations; ++count) {
    SCOPED_TRACE("after " + std::to_string(count) + " of " + std::to_string(operations) + " durable operations");
    testing::TempDir image{"bw-power-loss-carrying-image"};
    ASSERT_TRUE(recorded.write_after_power_loss(count, image.path()));
    auto handle = open_handle(image.path());
    ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
    if (generation_of(*handle) == generation) {
      saw_before = true;
      expect_before(*handle, generation);
      // The profile rotates again from there.
      auto rotated = rotate_price_journal(*handle, generation, RotationRoad::Carrying);
      ASSERT_TRUE(rotated.ok()) << profile_error_debug_text(rotated.error().profile);
      expect_after(*handle, generation);
    } else {
      saw_after = true;
      expect_after(*handle, generation);
    }
  }
  EXPECT_TRUE(saw_before);
  EXPECT_TRUE(saw_after);
}

}  // namespace
}  // namespace bw::crash_test
