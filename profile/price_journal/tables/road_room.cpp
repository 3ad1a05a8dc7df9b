/*
 * Decides whether the price tables have room for another execution to run to its end, and when to
 * warn that a limit is near. The current use is read from the tables into a PriceJournalUsage, and
 * the checks are plain arithmetic on it. Room counts as taken not only by stored rows but also by
 * the later phases that each open execution may still write, so a new start cannot use up what a
 * running one needs.
 */
#include "profile/price_journal/tables/road_room.h"

#include <limits>
#include <string>

#include "profile/price_journal/entries/execution_columns.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/price_journal/tables/price_tables_sql.h"
#include "profile/price_journal/exchanges/pricing_table.h"

namespace bw {

namespace {

constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();

// The room counts: rows, phase cell bytes and rows not yet terminal; journal
// rows; pricing rows (counted up to one past the table's limit). The
// cells' lengths and the terminal cell's presence come from the record
// headers (length() and typeof() of the bare column), as in the replay's
// counts, so no cell's overflow pages are read.
constexpr SqlText execution_usage() {
  return "SELECT count(*),COALESCE(sum(" + execution_phase_cell_lengths() +
         "),0),COALESCE(sum(typeof(terminal)='null'),0) FROM bw_provider_price_executions";
}
constexpr std::string_view kExecutionUsage = fixed_sql<&execution_usage>;
constexpr std::string_view kJournalUsage = "SELECT count(*) FROM bw_provider_price_journal";
// The inner LIMIT ends the scan early: a table of 10,000 rows counts as 4,097, which is enough to
// show it is over.
constexpr std::string_view kPricingUsage = "SELECT count(*) FROM (SELECT 1 FROM bw_native_pricing LIMIT 4097)";

ProfileResult<std::uint64_t> single_count(SqliteConnection& connection, std::string_view sql) {
  BW_TRY(auto s, connection.statement(sql));
  BW_TRY_STATUS(s.step_row());
  return s.count_column(0);
}

// The amounts are written out as text, so they must be changed together with the kMax constants
// that the checks use.
std::string_view limit_amount(LifetimeLimit limit) noexcept {
  switch (limit) {
    case LifetimeLimit::PriceExecutions: return "4,096 price executions";
    case LifetimeLimit::JournalEntries: return "36,864 price journal entries";
    case LifetimeLimit::PhaseCellBytes: return "64 MiB of stored price steps";
    case LifetimeLimit::PricingRows: return "4,096 pricing exchanges";
    case LifetimeLimit::EconomicsEvents: return "65,536 owner economics events";
    case LifetimeLimit::None: break;
  }
  return "stored price data";
}

// a + b, saturating: a sum past the limits is refused either way.
std::uint64_t add(std::uint64_t a, std::uint64_t b) noexcept {
  return b > kAll - a ? kAll : a + b;
}

// Saturates like add. The division tests for overflow before multiplying, and a zero `a` is
// handled first so that it never divides.
std::uint64_t times(std::uint64_t a, std::uint64_t b) noexcept {
  return a != 0 && b > kAll / a ? kAll : a * b;
}

// Whether `used` plus `more` stays within `maximum`.
bool fits(std::uint64_t used, std::uint64_t more, std::uint64_t maximum) noexcept {
  // Subtracting from the maximum avoids a sum that could wrap, and the first test keeps that
  // subtraction from going below zero. With a maximum of 4,096 and 4,090 used, 6 more fit and 7 do
  // not; a count already past the maximum fails even for 0 more.
  return used <= maximum && more <= maximum - used;
}

}  // namespace

// A Prepared start reserves only the later phases. Other starts add the execution row, the
// prepared cell, that phase's entries and the opening pricing rows, and Cycle adds the review rows
// on top.
RoadReserve road_reserve(PriceRoadStart start) noexcept {
  RoadReserve later{0, kRoadLaterCellReserve, kRoadEntriesPerPhase * kRoadLaterPhases, kRoadLaterPricingRows};
  if (start == PriceRoadStart::Prepared) return later;
  RoadReserve whole = later;
  whole.executions = 1;
  whole.cell_bytes += kRoadPreparedCellReserve;
  whole.entries += kRoadEntriesPerPhase;
  whole.pricing_rows += kApplyOpeningPricingRows;
  if (start == PriceRoadStart::Cycle) whole.pricing_rows += kReviewPricingRows;
  return whole;
}

// With two executions open, a new start needs its own reserve plus twice the later-phase reserve.
// The limits are tested in a fixed order, so when several are short the first one is reported.
ProfileStatus check_road_room(const PriceJournalUsage& usage, PriceRoadStart start,
                              std::uint64_t new_cell_bytes) {
  const RoadReserve own = road_reserve(start);
  const RoadReserve open = road_reserve(PriceRoadStart::Prepared);
  const std::uint64_t others = usage.open_executions;
  // The Prepared reserve holds no execution row, so the one about to be added is counted here.
  // Open executions add nothing, as their rows are already in usage.executions.
  const std::uint64_t executions = start == PriceRoadStart::Prepared ? 1 : own.executions;
  // The Prepared reserve leaves out the prepared cell, whose size therefore counts only if passed
  // in new_cell_bytes.
  const std::uint64_t cells =
      add(add(new_cell_bytes, own.cell_bytes), times(others, open.cell_bytes));
  const std::uint64_t entries = add(own.entries, times(others, open.entries));
  const std::uint64_t rows = add(own.pricing_rows, times(others, open.pricing_rows));
  if (!fits(usage.executions, executions, kMaxPriceExecutions)) {
    return limit_reached(LifetimeLimit::PriceExecutions);
  }
  if (!fits(usage.cell_bytes, cells, kMaxPriceTableBytes)) {
    return limit_reached(LifetimeLimit::PhaseCellBytes);
  }
  if (!fits(usage.entries, entries, kMaxPriceJournalEntries)) {
    return limit_reached(LifetimeLimit::JournalEntries);
  }
  if (!fits(usage.pricing_rows, rows, kMaxPricingRows)) return limit_reached(LifetimeLimit::PricingRows);
  return Ok<ProfileError>();
}

bool open_roads_lack_room(const PriceJournalUsage& usage) noexcept {
  // Without this return, a table already past a maximum would report a lack of room even with
  // nothing open to need it.
  if (usage.open_executions == 0) return false;
  const RoadReserve open = road_reserve(PriceRoadStart::Prepared);
  const std::uint64_t others = usage.open_executions;
  return !fits(usage.cell_bytes, times(others, open.cell_bytes), kMaxPriceTableBytes) ||
         !fits(usage.entries, times(others, open.entries), kMaxPriceJournalEntries) ||
         !fits(usage.pricing_rows, times(others, open.pricing_rows), kMaxPricingRows);
}

// A table that does not exist leaves its counts at zero. The counts come from separate statements,
// so they describe one moment only inside a transaction.
ProfileResult<PriceJournalUsage> read_price_journal_usage(SqliteConnection& connection) {
  PriceJournalUsage usage;
  BW_TRY(auto executions, price_table_exists(connection, price_sql::kExecutionsTable));
  if (executions) {
    BW_TRY(auto s, connection.statement(kExecutionUsage));
    BW_TRY_STATUS(s.step_row());
    // Same order as the columns of kExecutionUsage.
    std::uint64_t* into[] = {&usage.executions, &usage.cell_bytes, &usage.open_executions};
    for (int i = 0; i < 3; ++i) {
      BW_TRY(auto v, s.count_column(i));
      *into[i] = v;
    }
  }
  BW_TRY(auto journal, price_table_exists(connection, price_sql::kJournalTable));
  if (journal) {
    BW_TRY(auto n, single_count(connection, kJournalUsage));
    usage.entries = n;
  }
  BW_TRY(auto pricing, require_pricing_table(connection));
  if (pricing) {
    BW_TRY(auto n, single_count(connection, kPricingUsage));
    usage.pricing_rows = n;
  }
  return usage;
}

// Call it before the new execution's row is inserted; afterwards that row would count both as an
// open execution and as the new start.
ProfileStatus check_road_room(SqliteConnection& connection, PriceRoadStart start,
                              std::uint64_t new_cell_bytes) {
  BW_TRY(auto usage, read_price_journal_usage(connection));
  return check_road_room(usage, start, new_cell_bytes);
}

std::optional<LimitUse> fullest_journal_limit(const PriceJournalUsage& usage,
                                              unsigned warn_percent) noexcept {
  const LimitUse uses[] = {
      {LifetimeLimit::PriceExecutions, usage.executions, kMaxPriceExecutions, 0},
      {LifetimeLimit::PhaseCellBytes, usage.cell_bytes, kMaxPriceTableBytes, 0},
      {LifetimeLimit::JournalEntries, usage.entries, kMaxPriceJournalEntries, 0},
      {LifetimeLimit::PricingRows, usage.pricing_rows, kMaxPricingRows, 0},
  };
  std::optional<LimitUse> fullest;
  for (LimitUse use : uses) {
    const std::uint64_t used = use.used > use.maximum ? use.maximum : use.used;
    // The clamp keeps the percentage at 100 or below, and the division rounds down: 3,277 of 4,096
    // passes a threshold of 80 but still shows as 80.
    use.percent = static_cast<unsigned>(used * 100 / use.maximum);
    // Past the threshold: strictly more than warn_percent of the maximum.
    if (times(use.used, 100) <= times(use.maximum, warn_percent)) continue;
    // Cross-multiplying compares the exact fractions, where rounded percentages could tie. On a
    // true tie the earlier entry stays.
    if (!fullest || times(use.used, fullest->maximum) > times(fullest->used, use.maximum)) fullest = use;
  }
  return fullest;
}

// Expects a use returned by fullest_journal_limit, which fills in percent.
std::string journal_limit_warning(const LimitUse& use) {
  std::string text = "This profile has used " + std::to_string(use.percent) + "% of its limit of ";
  text += limit_amount(use.limit);
  text += ". Price changes stop shortly before it is reached; saved data is retained.";
  return text;
}

}  // namespace bw
