#pragma once
// The stored recoveries of one signed pricing request, found without
// decoding every row of bw_native_pricing. A recovery is kept after its
// original, so only rows prepared at or after the original's generation
// can be one. A recover operation's name ends in `_recover`; a request
// text with no escape in it spells its operation byte for byte, so a row
// whose request holds neither `_recover"` nor a backslash is no recovery.
// Only the other rows are decoded, each verified as every read of a row
// is, and compared with the original.

#include <vector>

#include "core/pricing/pending.h"
#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/profile_error.h"

namespace bw {

struct PricingRecoveries {
  std::vector<Pending> open;     // still waiting for their reply
  std::vector<PricingRow> done;  // finished, retired exchanges left out
};

// The rows that recover `original` (matches_recovery_of), open and finished.
ProfileResult<PricingRecoveries> find_pricing_recoveries(SqliteConnection& db, const PricingSnapshot& snapshot,
                                                         const Pending& original);

}  // namespace bw
