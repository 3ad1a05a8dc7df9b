#pragma once
// Which retained signed pricing request a Review or a cycle must recover
// before anything new is signed, and whether it may be recovered now. The
// choice rule is pure so that the tick's read-only transaction applies the
// very same rule to what it read.

#include <optional>
#include <vector>

#include "core/pricing/pending.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"
#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

inline constexpr std::string_view kPricingRecoverOperation = "pricing_recover";

enum class RetainedPickKind : std::uint8_t {
  None,
  Found,
  Ambiguous,
  // Only one pricing recovery is pending: the completed exchange it
  // recovers decides (pick_recovered_exchange).
  NeedsHistory,
};

struct RetainedPick {
  RetainedPickKind kind = RetainedPickKind::None;
  Pending request;  // Found: the retained request; NeedsHistory: the recovery
};

// From the unreconciled pending requests: the one request that is not a
// pricing recovery, else the lone recovery to look up.
RetainedPick pick_retained_request(const std::vector<Pending>& unreconciled);
// Among completed exchanges, the one that `recovery` recovers.
RetainedPick pick_recovered_exchange(const Pending& recovery, const std::vector<PricingRow>& history);

// The retained request, none, or InvalidRequest when the choice is
// ambiguous. Store failures are passed on.
StorageResult<std::optional<Pending>> find_retained_pricing_request(ProfileHandle& handle);

// Yes only when the unreconciled work is exactly the retained request
// and/or its recovery, every open execution is terminal, no cycle is open
// and no automation result is unresolved.
StorageResult<bool> may_recover_retained_request(ProfileHandle& handle, const Pending& retained);

}  // namespace bw
