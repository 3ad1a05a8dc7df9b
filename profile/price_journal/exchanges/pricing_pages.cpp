/*
 * Reads finished and open pricing exchanges one page at a time, resuming after a cursor instead of
 * counting an offset. The two finished orders share page_completed and differ in their statement
 * and in the values that stand for a missing cursor. Each call checks the limit, then the table,
 * and then decodes every row it returns against the snapshot. One row beyond the limit is asked
 * for, and its presence is what sets the next cursor.
 */
#include "profile/price_journal/exchanges/pricing_pages.h"

#include <limits>
#include <utility>

#include "profile/store/anchors/pricing_columns.h"

namespace bw {
namespace {

// The cursor is the pair of generation and request id, since several rows can finish in one
// generation. After (7, b) come (7, c) and (8, a), but not (7, b) itself. ORDER BY has to use the
// same pair, or pages would skip or repeat rows.
constexpr SqlText pricing_completed_page_text() {
  return select_pricing_columns() + "\n         FROM bw_native_pricing WHERE response IS NOT NULL AND\n"
         "         (completed_generation>?1 OR (completed_generation=?1 AND request_id>?2))\n"
         "         ORDER BY completed_generation,request_id LIMIT ?3";
}
constexpr std::string_view kCompletedPageSql = fixed_sql<&pricing_completed_page_text>;
// The mirror of the ascending statement: before (7, b) come (7, a) and then (6, z). Comparison and
// sort direction have to change together.
constexpr SqlText pricing_newest_completed_page_text() {
  return select_pricing_columns() + "\n         FROM bw_native_pricing WHERE response IS NOT NULL AND\n"
         "         (completed_generation<?1 OR (completed_generation=?1 AND request_id<?2))\n"
         "         ORDER BY completed_generation DESC,request_id DESC LIMIT ?3";
}
constexpr std::string_view kNewestCompletedPageSql = fixed_sql<&pricing_newest_completed_page_text>;
constexpr SqlText pricing_pending_page_text() {
  return select_pricing_columns() + "\n         FROM bw_native_pricing WHERE response IS NULL AND request_id>?1\n"
         "         ORDER BY request_id LIMIT ?2";
}
constexpr std::string_view kPendingPageSql = fixed_sql<&pricing_pending_page_text>;
constexpr std::size_t kMaxRequestIdBytes = 128;

// Zero has to be refused: page_completed and the pending page would meet their first row with the
// page already full and take back() of an empty vector.
bool limit_in_range(std::uint16_t limit) { return limit >= 1 && limit <= kMaxPricingPageRows; }

}  // namespace

// Makes a copy, so a cursor does not depend on the row it was taken from.
std::string pending_request_id_owned(const PricingRow& exchange) {
  return std::string(pending_request_id(exchange.pending));
}

namespace {

// The finished rows `sql` selects past the cursor (bound as it binds
// ?1 and ?2), decoded in its order; one row more than the limit names the
// next cursor.
ProfileResult<CompletedPricingPage> page_completed(SqliteConnection& db, const PricingSnapshot& snapshot,
                                                   std::string_view sql, std::int64_t generation,
                                                   std::string_view request_id, std::uint16_t limit) {
  CompletedPricingPage page;
  page.entries.reserve(limit);
  BW_TRY(auto use, db.statement(sql));
  // A limit of 256 binds 257.
  BW_TRY_STATUS(use.bind_all(generation, request_id, std::int64_t{limit} + 1));
  for (;;) {
    BW_TRY(auto more, use.step());
    if (!more) return page;
    // The extra row only proves that more follow. It is not decoded here, so a fault in it shows
    // on the next page. The cursor names the last returned entry, and the strict comparison in the
    // statement makes the extra row the first of the next page.
    if (page.entries.size() == limit) {
      const CompletedPricingEntry& last = page.entries.back();
      page.next = CompletedPricingCursor{last.completed_generation, last.request_id};
      return page;
    }
    BW_TRY(auto cells, read_pricing_cells(use));
    // The statement selects only rows with a response, so a missing generation means the two cells
    // disagree.
    if (!cells.completed_generation) return profile_error(ProfileErrorKind::Binding);
    // These cells become the next cursor, so they are checked on their own before decoding. A
    // negative generation turns into a huge unsigned value and is left to the decoder's comparison
    // with the snapshot's generation.
    if (*cells.completed_generation == 0 || cells.request_id.empty() ||
        cells.request_id.size() > kMaxRequestIdBytes) {
      return profile_error(ProfileErrorKind::Corrupt);
    }
    const auto completed_generation = static_cast<std::uint64_t>(*cells.completed_generation);
    BW_TRY(auto row, decode_pricing_row(snapshot, cells));
    if (!row.completed) return profile_error(ProfileErrorKind::Binding);
    // The id is moved out only now because decode_pricing_row compares it with the id inside the
    // signed request.
    page.entries.push_back({std::move(cells.request_id), completed_generation, std::move(row)});
  }
}

}  // namespace

ProfileResult<CompletedPricingPage> page_completed_pricing_exchanges(SqliteConnection& db,
                                                                     const PricingSnapshot& snapshot,
                                                                     const std::optional<CompletedPricingCursor>& after,
                                                                     std::uint16_t limit) {
  // The limit is checked before the table, so a bad limit is Corrupt even in a profile that has no
  // pricing table yet.
  if (!limit_in_range(limit)) return profile_error(ProfileErrorKind::Corrupt);
  BW_TRY(auto exists, require_pricing_table(db));
  if (!exists) return CompletedPricingPage{};
  // No stored generation lies beyond the signed range, so neither does a row
  // after such a cursor.
  if (after && after->completed_generation > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return CompletedPricingPage{};
  }
  // Without a cursor the scan starts at generation 0, below every row of generation 1 or more. The
  // cast cannot turn negative, as larger cursors have returned above.
  return page_completed(db, snapshot, kCompletedPageSql,
                        static_cast<std::int64_t>(after ? after->completed_generation : 0),
                        after ? std::string_view(after->request_id) : std::string_view(), limit);
}

ProfileResult<CompletedPricingPage> page_completed_pricing_exchanges_newest_first(
    SqliteConnection& db, const PricingSnapshot& snapshot, const std::optional<CompletedPricingCursor>& before,
    std::uint16_t limit) {
  if (!limit_in_range(limit)) return profile_error(ProfileErrorKind::Corrupt);
  BW_TRY(auto exists, require_pricing_table(db));
  if (!exists) return CompletedPricingPage{};
  // Every stored generation lies within the signed range, so every row is
  // before a cursor beyond it.
  constexpr auto kLast = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!before || before->completed_generation > kLast) {
    return page_completed(db, snapshot, kNewestCompletedPageSql, std::numeric_limits<std::int64_t>::max(),
                          std::string_view(), limit);
  }
  return page_completed(db, snapshot, kNewestCompletedPageSql, static_cast<std::int64_t>(before->completed_generation),
                        before->request_id, limit);
}

ProfileResult<PendingPricingPage> page_pending_pricing_exchanges(SqliteConnection& db,
                                                                 const PricingSnapshot& snapshot,
                                                                 const std::optional<std::string>& after,
                                                                 std::uint16_t limit) {
  if (!limit_in_range(limit)) return profile_error(ProfileErrorKind::Corrupt);
  PendingPricingPage page;
  BW_TRY(auto exists, require_pricing_table(db));
  if (!exists) return page;
  page.entries.reserve(limit);
  BW_TRY(auto use, db.statement(kPendingPageSql));
  BW_TRY_STATUS(use.bind_all(after ? std::string_view(*after) : std::string_view(), std::int64_t{limit} + 1));
  for (;;) {
    BW_TRY(auto more, use.step());
    if (!more) return page;
    if (page.entries.size() == limit) {
      // This id comes from the signed request, not from the cell. The decoder has already found
      // the two equal, so it works as the next lower bound in SQL.
      page.next = pending_request_id_owned(page.entries.back());
      return page;
    }
    BW_TRY(auto cells, read_pricing_cells(use));
    BW_TRY(auto row, decode_pricing_row(snapshot, cells));
    // The statement asks for rows without a response, so a completion here contradicts it and the
    // whole page is refused.
    if (row.completed) return profile_error(ProfileErrorKind::Binding);
    page.entries.push_back(std::move(row));
  }
}

}  // namespace bw
