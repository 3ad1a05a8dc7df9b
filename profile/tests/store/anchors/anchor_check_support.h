#pragma once
// The full anchor recheck the tests, benchmarks and fuzz targets use as their
// oracle: every stored anchor against a fresh scan of its relation's rows.

#include "profile/store/anchors/anchor_recompute.h"
#include "profile/store/anchors/anchor_relation.h"
#include "profile/store/anchors/open_anchors.h"

namespace bw {

// Binding unless every anchor's counts, high water and sums equal those of
// its relation's rows (the revision and generation are history, not state,
// and cannot be recomputed).
inline ProfileStatus verify_anchors_against_rows(SqliteConnection& db) {
  for (AnchorRelation relation : kAnchorRelationsInCreationOrder) {
    auto anchor = read_open_anchor(db, relation);
    if (!anchor) return Err{anchor.error()};
    auto totals = recompute_anchor_totals(db, relation);
    if (!totals) return Err{totals.error()};
    const AnchorValues& stored = anchor->values;
    const AnchorTotals expected{stored.row_count, stored.open_count, stored.high_water, stored.state_sum,
                                stored.open_sum};
    if (!(*totals == expected)) return profile_error(ProfileErrorKind::Binding);
  }
  return Ok<ProfileError>();
}

}  // namespace bw
