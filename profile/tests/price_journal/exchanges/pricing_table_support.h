#pragma once
// The pricing table's anchor recomputed from its rows, every row decoded on
// the way: the oracle the tests hold the anchor the store keeps against.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/store.h"

namespace bw {

// The anchor values recomputed from every row, each decoded on the way;
// without a snapshot any row is Binding.
inline ProfileResult<AnchorTotals> rebuild_pricing_anchor(SqliteConnection& db, const PricingSnapshot* snapshot) {
  constexpr std::string_view kRebuildPageSql =
      "SELECT request_id,prepared_generation,request,response,completed_generation\n"
      "             FROM bw_native_pricing WHERE request_id>?1 ORDER BY request_id LIMIT 256";
  constexpr int kRebuildPageRows = 256;
  AnchorTotals totals;
  auto exists = require_pricing_table(db);
  if (!exists) return Err{exists.error()};
  if (!*exists) return totals;
  std::string after;
  for (;;) {
    auto use = db.statement(kRebuildPageSql);
    if (!use) return Err{use.error()};
    if (auto bound = use->bind(1, std::string_view(after)); !bound) return Err{bound.error()};
    int rows = 0;
    for (;; ++rows) {
      auto more = use->step();
      if (!more) return Err{more.error()};
      if (!*more) break;
      if (snapshot == nullptr) return profile_error(ProfileErrorKind::Binding);
      auto cells = read_pricing_cells(*use);
      if (!cells) return Err{cells.error()};
      if (auto decoded = decode_pricing_row(*snapshot, *cells); !decoded) return Err{decoded.error()};
      auto digest = profile_row_digest(anchor_relation_name(AnchorRelation::Pricing), *use);
      if (!digest) return Err{digest.error()};
      if (totals.row_count == UINT64_MAX) return profile_error(ProfileErrorKind::Overflow);
      ++totals.row_count;
      totals.state_sum = add_digest_u256(totals.state_sum, *digest);
      if (!cells->response) {
        ++totals.open_count;
        totals.open_sum = add_digest_u256(totals.open_sum, *digest);
      }
      after = std::move(cells->request_id);
    }
    if (rows < kRebuildPageRows) return totals;
  }
}

// The bounds at the snapshot's generation, then the rebuild.
inline ProfileResult<AnchorTotals> verify_pricing_table(SqliteConnection& db, const PricingSnapshot& snapshot) {
  if (auto bounded = check_pricing_table_bounds(db, snapshot.generation); !bounded) return Err{bounded.error()};
  return rebuild_pricing_anchor(db, &snapshot);
}

}  // namespace bw
