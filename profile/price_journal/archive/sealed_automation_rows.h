#pragma once
// The automation rows a segment seals beside the price journal: finished
// cycles with their results and history rows, and finished reviews with
// their attempts. What the live store still needs stays live: the open
// cycle and any cycle a result still waits on or an open execution still
// names, the newest history rows with their cycles and results (the
// automatic runtime reads its latest closing, its signed retries and the
// last cadence's targets from them), the newest reviews (an Apply reads
// the Review it follows) and every review still waiting for its reply. The
// head, the policies, their scope members and bounds are never sealed.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "profile/price_journal/archive/sealed_automation_counts.h"
#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

// The newest history rows, and the newest reviews, kept live.
inline constexpr std::uint32_t kLiveHistoryRowsKept = 16;
inline constexpr std::uint32_t kLiveReviewsKept = 16;


// One automation table as a segment holds it: the live table, its packed
// form in the compact image, and the statements that move its sealed rows
// from the live store into the image and from the image into the live form.
struct SealedAutomationTable {
  std::string_view live_name;
  std::string_view live_create;
  std::string_view packed_name;
  std::string_view packed_create;
  std::string_view pack_select;  // on the live store: the rows to seal
  std::string_view pack_insert;
  std::string_view expand_select;  // on the image
  std::string_view expand_insert;
  // The columns (bit n for column n) sealed as they are, never as a
  // reference to an equal cell (sealed_cell_references.h): the keys
  // History's pages join on or look rows up by in the packed image, and
  // the short codes they show.
  std::uint32_t plain_columns = 0;
};
inline constexpr std::size_t kSealedAutomationTables = 5;

// In the order of SealedAutomationCounts' members.
const std::array<SealedAutomationTable, kSealedAutomationTables>& sealed_automation_tables();
// Their indexes in the order of their names, live or packed (the order
// sqlite_master is checked in): cycles, history, results, review attempts,
// reviews.
inline constexpr std::array<std::size_t, kSealedAutomationTables> kSealedAutomationTablesByName{0, 2, 1, 4, 3};

// The count a table's rows add to.
std::uint64_t& sealed_count_of(SealedAutomationCounts& counts, std::size_t table);

// Whether the live store holds the automation tables (an earlier store has
// none, and seals none).
ProfileResult<bool> live_holds_automation(SqliteConnection& live);

// The live side, inside the rotation's transaction: the rows the segment
// sealed leave the live tables, selected by the same statements the pack
// ran (the commit refuses unless the generation is the one the segment was
// written at, so they name the same rows); the kept history rows and review
// attempts are numbered again from 1, in their order, as their anchors
// count them; and the anchors of the tables that lost rows start again from
// the rows that stay, stamped with `generation`, with the anchor-set digest
// rewritten.
ProfileStatus retire_sealed_automation_rows(SqliteConnection& db, std::uint64_t generation);

}  // namespace bw
