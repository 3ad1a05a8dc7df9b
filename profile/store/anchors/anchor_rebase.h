#pragma once
// An anchor started again from the rows its relation still holds, for the
// one write that removes rows wholesale (the journal rotation). The
// revision counts every insert and change since rows were never removed
// before; after the removal it starts again as a new store's anchor does.

#include <cstdint>

#include "profile/store/anchors/anchor_recompute.h"
#include "profile/store/anchors/anchor_relation.h"
#include "profile/profile_error.h"

namespace bw {

// Sets the relation's anchor to `totals`, stamped with `generation`, on the
// caller's transaction; the caller then rewrites the anchor-set digest. An
// anchor last changed above `generation` is Binding.
ProfileStatus rebase_open_anchor(SqliteConnection& db, AnchorRelation relation, const AnchorTotals& totals,
                                 std::uint64_t generation);

}  // namespace bw
