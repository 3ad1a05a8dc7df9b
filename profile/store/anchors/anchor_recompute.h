#pragma once
// Anchor values recomputed from the rows themselves: the pricing anchor of a
// new automation store, and the totals of one relation's rows.

#include <cstdint>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/store/anchors/anchor_relation.h"

namespace bw {

struct AnchorTotals {
  std::uint64_t row_count = 0;
  std::uint64_t open_count = 0;
  std::uint64_t high_water = 0;  // the largest id, for the relations with one
  RowDigest state_sum{};
  RowDigest open_sum{};

  friend bool operator==(const AnchorTotals&, const AnchorTotals&) = default;
};

// The bw_native_pricing rows in request_id order, 256 at a time.
ProfileResult<AnchorTotals> pricing_anchor_from_rows(SqliteConnection& db);

// Every row of the relation's table, in one scan.
ProfileResult<AnchorTotals> recompute_anchor_totals(SqliteConnection& db, AnchorRelation relation);

}  // namespace bw
