#include "profile/price_journal/exchanges/pricing_recoveries.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "profile/side_records/pricing_completion.h"
#include "profile/sqlite/fixed_statement_text.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/store/anchors/pricing_columns.h"

namespace bw {
namespace {

// A recovery is signed from its original as stored, and kept before it is
// sent, so its row is never prepared before the original's: only the rows
// from that generation on are looked at, through the table's index on it.
// X'5F7265636F76657222' is `_recover"`, X'5C' a backslash. instr() reads
// those request cells in SQLite itself; no cell is copied out unless it is
// one of these.
constexpr std::string_view kOriginalGenerationSql =
    "SELECT prepared_generation FROM bw_native_pricing WHERE request_id=?1";
constexpr SqlText pricing_maybe_recoveries_text() {
  return select_pricing_columns() + "\n         FROM bw_native_pricing\n"
         "         WHERE prepared_generation>=?1\n"
         "         AND (instr(request,X'5F7265636F76657222')>0 OR instr(request,X'5C')>0)";
}
constexpr std::string_view kMaybeRecoveriesSql = fixed_sql<&pricing_maybe_recoveries_text>;

// The generation the original's row was prepared at; with no such row (or
// a cell of another type, which the row's own read refuses) every row is
// looked at.
ProfileResult<std::int64_t> original_generation(SqliteConnection& db, const Pending& original) {
  BW_TRY(auto use, db.statement(kOriginalGenerationSql));
  BW_TRY_STATUS(use.bind(1, pending_request_id(original)));
  BW_TRY(auto more, use.step());
  if (!more || use.column_kind(0) != StatementUse::ColumnKind::Integer) return std::int64_t{0};
  return use.int64_column(0);
}

}  // namespace

ProfileResult<PricingRecoveries> find_pricing_recoveries(SqliteConnection& db, const PricingSnapshot& snapshot,
                                                         const Pending& original) {
  PricingRecoveries found;
  BW_TRY(auto exists, require_pricing_table(db));
  if (!exists) return found;
  BW_TRY(auto from, original_generation(db, original));
  BW_TRY(auto use, db.statement(kMaybeRecoveriesSql));
  BW_TRY_STATUS(use.bind(1, from));
  for (;;) {
    BW_TRY(auto more, use.step());
    if (!more) return found;
    BW_TRY(auto cells, read_pricing_cells(use));
    BW_TRY(auto row, decode_pricing_row(snapshot, cells));
    if (!matches_recovery_of(row.pending, original)) continue;
    if (!row.completed) {
      found.open.push_back(std::move(row.pending));
    } else if (row.completed->domain != kExpiredListingObservationDomain) {
      found.done.push_back(std::move(row));
    }
  }
}

}  // namespace bw
