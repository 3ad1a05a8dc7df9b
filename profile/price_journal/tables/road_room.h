#pragma once
// Room for a whole price road. The journal's lifetime limits must never fall
// in the middle of an execution: a road that could not store its later
// phases would be left open for good, and its rig could never be priced
// again. So the start of a road (an automatic cycle's first request, an
// Apply's first request, and the `prepared` phase) is refused unless the
// room left covers everything the rest of the road, and every other open
// execution, can still store. The figures are upper bounds taken from the
// stored sizes of real roads against the fake pricing service.

#include <cstdint>
#include <optional>
#include <string>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

// What the live journal holds, counted against its lifetime limits.
struct PriceJournalUsage {
  std::uint64_t executions = 0;
  std::uint64_t open_executions = 0;  // not yet terminal
  std::uint64_t cell_bytes = 0;       // every stored phase cell
  std::uint64_t entries = 0;          // price journal rows
  std::uint64_t pricing_rows = 0;     // bw_native_pricing rows

  friend bool operator==(const PriceJournalUsage&, const PriceJournalUsage&) = default;
};

// Where a road starts, and so how much of it is still to be stored.
enum class PriceRoadStart : std::uint8_t {
  Prepared,  // the execution's first phase is being written: the rest of its road
  Apply,     // an Apply's first pricing request: challenge, recommend, permit and the execution
  Cycle,     // an automatic cycle's first request: its Review, then a whole Apply
};

// The phase cells after `prepared`. Measured: a settled road stores
// 33.9-35.9 KB after its prepared cell, an attempted-not-applied road
// 64.9 KB in all (its own prepared cell of about 9.5 KB included). 65 KiB
// covers the worst of them with room for longer ids and replies.
inline constexpr std::uint64_t kRoadLaterCellReserve = 66'560;
// The prepared cell itself: measured 8.9-9.5 KB; 16 KiB leaves room for a
// larger listing authority.
inline constexpr std::uint64_t kRoadPreparedCellReserve = 16'384;
// Journal entries: a road writes one per phase, at most nine; two are kept
// per phase.
inline constexpr std::uint64_t kRoadEntriesPerPhase = 2;
inline constexpr std::uint64_t kRoadLaterPhases = 8;
// Pricing exchanges after `prepared`, on the worst road: the claim and the
// settle, each with the recovery of a lost reply (a not-sent closing takes
// the place of the settle and its recovery).
inline constexpr std::uint64_t kRoadLaterPricingRows = 4;
// Before it: the Apply's challenge, recommend and permit, and the recovery
// of a lost permit reply.
inline constexpr std::uint64_t kApplyOpeningPricingRows = 4;
// A cycle's Review: its challenge and recommend.
inline constexpr std::uint64_t kReviewPricingRows = 2;

// What one road from `start` still stores.
struct RoadReserve {
  std::uint64_t executions = 0;
  std::uint64_t cell_bytes = 0;
  std::uint64_t entries = 0;
  std::uint64_t pricing_rows = 0;
};
RoadReserve road_reserve(PriceRoadStart start) noexcept;

// LimitReached naming the first limit (executions, phase cells, journal
// entries, pricing rows) that the new road from `start`, plus the rest of
// every open execution's road, would pass. `new_cell_bytes` is the size of
// the cell about to be written at `Prepared` (it replaces the prepared
// reserve); 0 otherwise.
ProfileStatus check_road_room(const PriceJournalUsage& usage, PriceRoadStart start,
                              std::uint64_t new_cell_bytes = 0);

// Whether an execution is open and the room left no longer covers the rest
// of every open execution's road: their reconciliation could not store what
// it needs (a profile an earlier reserve left at a limit).
bool open_roads_lack_room(const PriceJournalUsage& usage) noexcept;

// The counts, on the caller's connection and transaction; absent tables
// count as empty.
ProfileResult<PriceJournalUsage> read_price_journal_usage(SqliteConnection& connection);

ProfileStatus check_road_room(SqliteConnection& connection, PriceRoadStart start,
                              std::uint64_t new_cell_bytes = 0);

// How full one limit is.
struct LimitUse {
  LifetimeLimit limit = LifetimeLimit::None;
  std::uint64_t used = 0;
  std::uint64_t maximum = 0;
  unsigned percent = 0;  // rounded down
};

// The fullest of the four journal limits once it has passed
// `warn_percent` of its maximum; none below.
inline constexpr unsigned kJournalWarnPercent = 80;
std::optional<LimitUse> fullest_journal_limit(const PriceJournalUsage& usage,
                                              unsigned warn_percent = kJournalWarnPercent) noexcept;

// The owner's sentence for a limit that is filling up: "This profile has
// used 83% of its limit of 4,096 pricing exchanges. ..."
std::string journal_limit_warning(const LimitUse& use);

}  // namespace bw
