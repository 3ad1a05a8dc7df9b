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

#include "profile/nonce_store/nonce_store_binding.h"
#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/profile_error.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;
struct ProfileState;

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

// Whether the open profile's journal is due for a rotation. A profile whose
// price journal has not started (its automatic visits only held, so no
// price was ever applied) still fills the pricing table with finished
// exchanges; it is due by the same measures when `journal_binding` is
// given, since the rotation can then start the journal it seals under, and
// never due without one.
StorageResult<bool> price_journal_rotation_due(ProfileHandle& handle,
                                               const RotationThresholds& thresholds = RotationThresholds{},
                                               const NonceStoreBinding* journal_binding = nullptr);

// A profile stranded at a limit: an execution is open and the live tables
// lack the room its reconciliation needs, so the ordinary rotation (which
// waits for open work) could never run. The carrying rotation frees it:
// the terminal executions, their entries and the finished exchanges no
// open execution names are sealed, while each open execution stays in the
// live journal with its phase cells as they are and every exchange whose
// request names it (its reconciliation finds its closing request among
// them, so none may leave). Open cycles and results, and open requests of
// no open execution, still refuse it.
//
// The old chain interleaves the sealed and the carried entries, so neither
// part keeps its links. Each is chained again on its own from an empty
// head (journal_rechain.h), keeping every entry's execution, phase,
// envelope digest and generation: the segment's seal names the head the
// sealed entries add up to (a reader replays the segment to it exactly as
// to an ordinary seal, so the segment form does not change), and the new
// live head is the head the carried entries add up to, anchored at the new
// segment. The record's sealed head digest is the seal's, so the archive's
// chain checks stay as they are.
enum class RotationRoad : std::uint8_t { Ordinary, Carrying };

// Whether the open profile is stranded so (and holds a journal head).
StorageResult<bool> price_journal_stranded(ProfileHandle& handle);

// Seals the live journal into the next segment at the caller's expected
// generation: Conflict when the generation moved or any work is open
// (whoever calls). Without a journal head the ordinary road first starts
// the journal bound to `journal_binding`, as a first Apply would, and seals
// the finished exchanges under that empty head; without a binding (or on
// the carrying road) it is ProviderPriceMigrationRequired. A crash between
// the start and the seal leaves a started, empty journal the next rotation
// seals under.
// The carrying road refuses with Conflict unless the profile is stranded
// and its open work is only that of open executions. A failed write leaves
// no temporary file behind. Returns the state after the rotation.
StorageResult<ProfileState> rotate_price_journal(ProfileHandle& handle, std::uint64_t expected_generation,
                                                 RotationRoad road = RotationRoad::Ordinary,
                                                 const NonceStoreBinding* journal_binding = nullptr);

}  // namespace bw
