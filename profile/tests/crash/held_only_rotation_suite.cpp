// A profile whose automatic visits only held: every visit leaves finished
// exchanges and no price change, so no price journal was ever started. Its
// rotation starts the journal (bound as a first Apply binds it) and seals
// the exchanges under that empty head, so the pricing table does not fill
// up; a child killed between the start and the seal leaves a started,
// empty journal that the next rotation seals under.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/operations/archive_history/pricing_history_across_segments.h"
#include "profile/operations/archive_space/journal_rotation.h"
#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/price_journal/archive/archive_open_check.h"
#include "profile/price_journal/archive/archive_open_state.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/tests/crash/crash_checks.h"
#include "profile/tests/crash/reopen_support.h"
#include "profile/tests/price_journal/exchanges/pricing_table_fixture.h"
#include "profile/tests/price_journal/head/journal_head_fixture.h"
#include "testing/temp_dir.h"

namespace bw::crash_test {
namespace {

constexpr std::uint64_t kExchanges = 6;
constexpr std::uint64_t kNever = ~std::uint64_t{0};
const RotationThresholds kAtExchanges{kNever, kNever, kNever, kExchanges};

std::string exchange_id(std::uint64_t i) {
  char id[40];
  std::snprintf(id, sizeof id, "request-held-%04llu", static_cast<unsigned long long>(i));
  return id;
}

// Finished recommendation exchanges, one per held visit, and no journal.
void held_visits(const std::string& folder, std::uint64_t count = kExchanges) {
  prepare_store_without_journal(folder);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  auto store = open_customer_database(folder);
  ASSERT_TRUE(store.ok());
  for (std::uint64_t i = 0; i < count; ++i) {
    const Pending pending = pricing_test::request(exchange_id(i));
    ASSERT_TRUE(record_pricing_request(*store, pending).ok()) << i;
    ASSERT_TRUE(complete_pricing_request(*store, pending, pricing_test::reply_for(pending)).ok()) << i;
  }
}

// Every finished exchange History lists, live and sealed, in its order.
std::vector<std::string> held_history_ids(ProfileHandle& handle) {
  std::vector<std::string> ids;
  std::optional<CompletedPricingCursor> cursor;
  do {
    auto page = fetch_pricing_history_across_segments(handle, cursor, 4);
    EXPECT_TRUE(page.ok());
    if (!page) break;
    for (const auto& entry : page->entries) ids.push_back(entry.request_id);
    cursor = page->next;
  } while (cursor);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> all_exchange_ids() {
  std::vector<std::string> ids;
  for (std::uint64_t i = 0; i < kExchanges; ++i) ids.push_back(exchange_id(i));
  return ids;
}

// The rotation's outcome: one segment holding every exchange, an empty live
// table and a journal head bound to `binding` anchored at the segment.
void expect_sealed(ProfileHandle& handle, const std::string& folder, const NonceStoreBinding& binding) {
  auto state = handle.read_profile_state();
  ASSERT_TRUE(state.ok());
  const auto& head = state->snapshot.document.provider_price_journal_head;
  ASSERT_TRUE(head.has_value());
  EXPECT_TRUE(same_nonce_store_binding(head->registration, binding));
  EXPECT_EQ(head->sequence, 0u);
  EXPECT_EQ(pricing_rows(handle.store(), false), 0);
  auto records = list_archive_segments(handle.store().connection(), handle.admission().binding);
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 1u);
  ASSERT_TRUE(head->archive.has_value());
  EXPECT_EQ(head->archive->segments, 1u);
  EXPECT_EQ(head->archive->last_segment_digest, records->front().segment_digest);
  EXPECT_EQ(records->front().pricing_row_count, kExchanges);
  EXPECT_EQ(records->front().execution_count, 0u);
  EXPECT_EQ(records->front().journal_entry_count, 0u);
  EXPECT_EQ(segment_files(folder), std::vector<std::string>{archive_segment_name(1)});
  EXPECT_EQ(held_history_ids(handle), all_exchange_ids());
}

TEST(HeldOnlyRotation, FinishedExchangesWithoutAJournalAreSealedUnderANewlyStartedOne) {
  testing::TempDir dir{"bw-held-rotation"};
  held_visits(dir.path());
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const NonceStoreBinding binding = journal_test::registration();
  std::optional<ProfileHandle> handle;
  {
    auto opened = open_handle(dir.path());
    ASSERT_TRUE(opened.ok());
    handle.emplace(std::move(*opened));
  }
  const std::uint64_t generation = handle->read_profile_snapshot().value().snapshot.generation;

  // Due by the pricing rows alone, and only for a caller that can start
  // the journal.
  auto due = price_journal_rotation_due(*handle, kAtExchanges, &binding);
  ASSERT_TRUE(due.ok());
  EXPECT_TRUE(*due);
  due = price_journal_rotation_due(*handle, kAtExchanges);
  ASSERT_TRUE(due.ok());
  EXPECT_FALSE(*due);
  due = price_journal_rotation_due(*handle, RotationThresholds{kNever, kNever, kNever, kExchanges + 1}, &binding);
  ASSERT_TRUE(due.ok());
  EXPECT_FALSE(*due);

  // Without a binding nothing can be started: refused, nothing changed.
  EXPECT_EQ(storage_kind(rotate_price_journal(*handle, generation)),
            ProfileErrorKind::ProviderPriceMigrationRequired);
  EXPECT_EQ(storage_kind(rotate_price_journal(*handle, generation, RotationRoad::Carrying, &binding)),
            ProfileErrorKind::ProviderPriceMigrationRequired);
  EXPECT_EQ(storage_kind(rotate_price_journal(*handle, generation + 1, RotationRoad::Ordinary, &binding)),
            ProfileErrorKind::Conflict);
  EXPECT_EQ(handle->read_profile_snapshot().value().snapshot.generation, generation);
  EXPECT_FALSE(handle->read_profile_snapshot().value().snapshot.document.provider_price_journal_head);
  EXPECT_EQ(pricing_rows(handle->store(), true), static_cast<std::int64_t>(kExchanges));
  EXPECT_TRUE(segment_files(dir.path()).empty());

  auto rotated = rotate_price_journal(*handle, generation, RotationRoad::Ordinary, &binding);
  ASSERT_TRUE(rotated.ok()) << profile_error_debug_text(rotated.error().profile);
  EXPECT_EQ(rotated->snapshot.generation, generation + 2);  // the start, then the seal
  expect_sealed(*handle, dir.path(), binding);
  due = price_journal_rotation_due(*handle, kAtExchanges, &binding);
  ASSERT_TRUE(due.ok());
  EXPECT_FALSE(*due);
  // The owner's first Apply later finds the journal it would have started.
  auto apply_start = start_price_journal(*handle, rotated->snapshot.generation, binding);
  ASSERT_TRUE(apply_start.ok());
  EXPECT_EQ(apply_start->snapshot.generation, rotated->snapshot.generation);

  // The sealed profile reopens and reads the same.
  handle.reset();
  auto reopened = open_handle(dir.path());
  ASSERT_TRUE(reopened.ok());
  EXPECT_TRUE(reopened->archive().report().faults.empty());
  expect_sealed(*reopened, dir.path(), binding);
}

TEST(HeldOnlyRotation, AnOpenExchangeRefusesBeforeTheJournalStarts) {
  testing::TempDir dir{"bw-held-rotation-open"};
  held_visits(dir.path());
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  {
    auto store = open_customer_database(dir.path());
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(record_pricing_request(*store, pricing_test::request("request-held-open")).ok());
  }
  const NonceStoreBinding binding = journal_test::registration();
  auto handle = open_handle(dir.path());
  ASSERT_TRUE(handle.ok());
  const std::uint64_t generation = handle->read_profile_snapshot().value().snapshot.generation;
  auto due = price_journal_rotation_due(*handle, kAtExchanges, &binding);
  ASSERT_TRUE(due.ok());
  EXPECT_FALSE(*due);
  EXPECT_EQ(storage_kind(rotate_price_journal(*handle, generation, RotationRoad::Ordinary, &binding)),
            ProfileErrorKind::Conflict);
  const auto after = handle->read_profile_snapshot().value();
  EXPECT_EQ(after.snapshot.generation, generation);
  EXPECT_FALSE(after.snapshot.document.provider_price_journal_head);
  EXPECT_TRUE(segment_files(dir.path()).empty());
}

// A child rotates and dies at one step: the reopened profile holds every
// exchange live (its journal started or not) or the sealed segment, and a
// rotation after it ends sealed.
TEST(HeldOnlyRotation, EveryKillPointRecoversToAStartOrASeal) {
  struct Point {
    const char* name;
    bool started;
    bool sealed;
  };
  const Point points[] = {
      {"checked_write_before_commit", false, false},
      {"journal_archive.journal_started", true, false},
      {"journal_archive.segment_verified", true, false},
      {"journal_archive.committed", true, true},
  };
  const NonceStoreBinding binding = journal_test::registration();
  for (const Point& p : points) {
    SCOPED_TRACE(p.name);
    testing::TempDir dir{"bw-held-rotation-crash"};
    held_visits(dir.path());
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    std::uint64_t generation = 0;
    {
      auto handle = open_handle(dir.path());
      ASSERT_TRUE(handle.ok());
      generation = handle->read_profile_snapshot().value().snapshot.generation;
    }
    die_at(p.name, [&] {
      auto handle = open_handle(dir.path());
      if (!handle.ok()) ::_exit(3);
      (void)rotate_price_journal(*handle, generation, RotationRoad::Ordinary, &binding);
    });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    auto handle = open_handle(dir.path());
    ASSERT_TRUE(handle.ok());
    EXPECT_TRUE(handle->archive().report().faults.empty());
    auto state = handle->read_profile_state();
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->snapshot.document.provider_price_journal_head.has_value(), p.started);
    if (p.sealed) {
      expect_sealed(*handle, dir.path(), binding);
      continue;
    }
    EXPECT_EQ(state->snapshot.generation, generation + (p.started ? 1 : 0));
    EXPECT_EQ(pricing_rows(handle->store(), true), static_cast<std::int64_t>(kExchanges));
    EXPECT_TRUE(segment_files(dir.path()).empty());
    EXPECT_EQ(held_history_ids(*handle), all_exchange_ids());
    auto rotated = rotate_price_journal(*handle, state->snapshot.generation, RotationRoad::Ordinary, &binding);
    ASSERT_TRUE(rotated.ok()) << profile_error_debug_text(rotated.error().profile);
    expect_sealed(*handle, dir.path(), binding);
  }
}

}  // namespace
}  // namespace bw::crash_test
