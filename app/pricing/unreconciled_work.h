#pragma once
// Whether earlier signed pricing work is still open before a new signed
// pricing action: the pending requests that no reply and no closed
// execution accounts for, and the gate over them, the open executions, the
// automation head's active cycle and the unresolved automation results.

#include <optional>
#include <string>
#include <vector>

#include "core/pricing/pending.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

class PriceExecutionList;

// True when some pending request is a listing-update claim: only then do the
// open executions have to be read.
bool has_listing_update_claim(const std::vector<Pending>& pending);

// The pending requests, in their order, without the listing-update claims
// that an execution closed as not sent accounts for and, while at least one
// such claim exists, without every pending claim-recover request.
std::vector<Pending> unreconciled_requests(const std::vector<Pending>& pending,
                                           const PriceExecutionList& executions);

// Both absent, or both present and equal byte for byte.
bool is_expected_cycle(const std::optional<std::string>& active_cycle_id,
                       const std::optional<std::string>& expected_cycle_id);

// Through the handle's own reads; a store failure is passed on.
StorageResult<std::vector<Pending>> list_unreconciled_pricing_work(ProfileHandle& handle);

// Clear when nothing is unreconciled, every open execution is terminal, the
// head's active cycle is the expected one and no automation result is
// unresolved. A store failure is passed on.
StorageResult<bool> check_pending_executions(ProfileHandle& handle,
                                             const std::optional<std::string>& expected_cycle_id);

}  // namespace bw
