/*
 * Replaces an anchor's values with freshly computed totals: the old anchor is read and validated,
 * a revision is derived from the counts, and one UPDATE writes the new values. The UPDATE leaves
 * anchor_set_sha256 alone, so the set digest must be stored again before verify_anchor_set can
 * match.
 */
#include "profile/store/anchors/anchor_rebase.h"

#include "profile/store/anchors/open_anchors.h"

namespace bw {
namespace {

constexpr std::string_view kRebaseAnchorSql =
    "UPDATE bw_native_open_anchors SET revision=?1,row_count=?2,open_count=?3,high_water=?4,state_sum=?5,"
    "open_sum=?6,last_generation=?7 WHERE relation=?8";

}  // namespace

ProfileStatus rebase_open_anchor(SqliteConnection& db, AnchorRelation relation, const AnchorTotals& totals,
                                 std::uint64_t generation) {
  BW_TRY(auto old, read_open_anchor(db, relation));
  if (old.last_generation > generation) return profile_error(ProfileErrorKind::Binding);
  // Runs before the fallback below, whose argument is computed for every relation: it refuses
  // counts for which 2 x rows would wrap or fall below the open rows. With 10 cycles of which 3
  // are open, the fallback gives 17.
  BW_TRY(auto revision, expected_anchor_revision(relation, totals.row_count, totals.open_count));
  // The cycles' revision has no fixed value; the least their rows allow.
  const std::uint64_t next = revision.value_or(2 * totals.row_count - totals.open_count);
  const AnchorValues values{next, totals.row_count, totals.open_count, totals.high_water, totals.state_sum,
                            totals.open_sum};
  BW_TRY_STATUS(check_anchor_invariants(relation, values));
  auto as_stored = [](std::uint64_t value) { return static_cast<std::int64_t>(value); };
  BW_TRY(auto use, db.statement(kRebaseAnchorSql));
  BW_TRY_STATUS(use.bind_all(as_stored(next), as_stored(totals.row_count), as_stored(totals.open_count),
                             as_stored(totals.high_water), totals.state_sum, totals.open_sum, as_stored(generation),
                             anchor_relation_name(relation)));
  BW_TRY_STATUS(use.run());
  if (db.changes() != 1) return profile_error(ProfileErrorKind::Conflict);
  return Ok<ProfileError>();
}

}  // namespace bw
