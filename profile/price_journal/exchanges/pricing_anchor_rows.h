#pragma once
// The pricing anchor's counts and sums checked against bw_native_pricing's
// rows: a row deleted, added or changed beside the writers leaves the two
// apart. Each row's digest is kept with the connection, so that a check
// after a few writes hashes only the rows the connection's row change log
// names; anything the log cannot prove (another connection's commit, a
// rollback of a change, a doubt, a change it no longer holds) or a kept
// state kKeptStateInterval old hashes every row again.

#include "profile/profile_error.h"
#include "profile/store/anchors/open_anchors.h"

namespace bw {

// Binding unless the rows give exactly the anchor's row and open counts and
// sums.
ProfileStatus check_pricing_rows_against_anchor(SqliteConnection& db, const OpenAnchor& anchor);

}  // namespace bw
