/*
 * Rebuilds an anchor's totals by reading table rows and feeding each through add_row, which counts
 * it and adds its digest to the running sums. One path pages through pricing by key; the other
 * scans a relation in one statement.
 */
#include "profile/store/anchors/anchor_recompute.h"

#include <string>

#include "profile/sqlite/fixed_statement_text.h"
#include "profile/store/anchors/pricing_columns.h"

namespace bw {
namespace {

constexpr SqlText pricing_page_text() {
  return select_pricing_columns() + " FROM bw_native_pricing WHERE request_id>?1 ORDER BY request_id LIMIT 256";
}
constexpr std::string_view kPricingPage = fixed_sql<&pricing_page_text>;
// Must equal the LIMIT in the page text, because a page shorter than this ends the paging. 600
// rows come as 256, 256 and 88; 512 rows need a third, empty page.
constexpr int kPricingPageRows = 256;

ProfileStatus add_row(AnchorTotals& totals, AnchorRelation relation, const StatementUse& row) {
  BW_TRY(auto digest, profile_row_digest(anchor_relation_name(relation), row));
  ++totals.row_count;
  totals.state_sum = add_digest_u256(totals.state_sum, digest);
  const auto open_column = anchor_relation_open_column(relation);
  if (open_column && row.column_kind(*open_column) == StatementUse::ColumnKind::Null) {
    ++totals.open_count;
    totals.open_sum = add_digest_u256(totals.open_sum, digest);
  }
  if (anchor_relation_has_id(relation)) {
    BW_TRY(auto id, row.int64_column(0));
    if (id > 0 && static_cast<std::uint64_t>(id) > totals.high_water) {
      totals.high_water = static_cast<std::uint64_t>(id);
    }
  }
  return Ok<ProfileError>();
}

}  // namespace

ProfileResult<AnchorTotals> pricing_anchor_from_rows(SqliteConnection& db) {
  AnchorTotals totals;
  std::string after;
  for (;;) {
    // The statement is taken anew for each page, so the earlier use has been reset before ?1 is
    // bound to the last key read.
    BW_TRY(auto use, db.statement(kPricingPage));
    BW_TRY_STATUS(use.bind(1, after));
    int rows = 0;
    for (;; ++rows) {
      BW_TRY(auto row, use.step());
      if (!row) break;
      BW_TRY_STATUS(add_row(totals, AnchorRelation::Pricing, use));
      BW_TRY(auto key, use.text_column(0));
      after = std::move(key);
    }
    if (rows < kPricingPageRows) return totals;
  }
}

ProfileResult<AnchorTotals> recompute_anchor_totals(SqliteConnection& db, AnchorRelation relation) {
  BW_TRY(auto use, db.statement(anchor_relation_scan(relation)));
  AnchorTotals totals;
  for (;;) {
    BW_TRY(auto row, use.step());
    if (!row) return totals;
    BW_TRY_STATUS(add_row(totals, relation, use));
  }
}

}  // namespace bw
