#pragma once
// Retiring finished work from the live price journal. When no execution is
// open and the live tables pass a quarter of any of their limits (phase
// cell bytes, executions, journal entries, pricing rows), every execution,
// its journal and the finished pricing exchanges move into the next sealed
// segment, and the live journal starts again with an empty head. A quarter
// keeps a live replay cheap and leaves three quarters of room for what is
// opened while a rotation waits for open work to finish.
//
// Order, so that a crash at any point leaves the profile before or after:
// the segment is written under a temporary name, flushed, renamed, the
// folder flushed and the segment verified; only then does one transaction
// remove the live rows, record the segment and the times it covers and set
// the new head. A segment no committed record names is removed at the next
// open or rotation.

#include <cstdint>

#include "profile/handle/profile_handle.h"
#include "profile/price_journal_head/journal_head.h"
#include "profile/price_tables/price_tables.h"
#include "profile/pricing_exchanges/pricing_table.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/common/storage_error.h"

namespace bw {

struct RotationThresholds {
  std::uint64_t phase_cell_bytes = kMaxPriceTableBytes / 4;
  std::uint64_t executions = kMaxPriceExecutions / 4;
  std::uint64_t journal_entries = kMaxPriceJournalEntries / 4;
  std::uint64_t finished_pricing_rows = kMaxPricingRows / 4;
};

struct LiveJournalSize {
  std::uint64_t phase_cell_bytes = 0;
  std::uint64_t executions = 0;
  std::uint64_t open_executions = 0;
  std::uint64_t journal_entries = 0;
  std::uint64_t finished_pricing_rows = 0;
  // Requests sent or retained without their reply. Their recovery finds
  // the exchanges they follow in the live table, so nothing is sealed
  // while one is open.
  std::uint64_t open_pricing_requests = 0;
  // An automatic cycle not yet closed, and a permit's result not yet
  // resolved: their reconciliation reads the executions and exchanges they
  // bind in the live tables.
  std::uint64_t open_cycles = 0;
  std::uint64_t unresolved_results = 0;
};

// What the live tables hold now (zeros for tables not yet created).
ProfileResult<LiveJournalSize> measure_live_journal(SqliteConnection& live);
// Whether any execution, pricing request, cycle or result is still open.
bool holds_open_work(const LiveJournalSize& size);
// No open work, and a measure at or past its threshold.
bool rotation_due(const LiveJournalSize& size, const RotationThresholds& thresholds);

// Whether the open profile's journal is due for a rotation.
StorageResult<bool> price_journal_rotation_due(ProfileHandle& handle,
                                               const RotationThresholds& thresholds = RotationThresholds{});

// Seals the live journal into the next segment at the caller's expected
// generation: Conflict when the generation moved or any work is open
// (whoever calls), ProviderPriceMigrationRequired without a journal head.
// A failed write leaves no temporary file behind. Returns the state after
// the rotation.
StorageResult<ProfileState> rotate_price_journal(ProfileHandle& handle, std::uint64_t expected_generation);

}  // namespace bw
