#pragma once
// The market demand a due check-in carries: which markets (the market key
// of each automatically priced rig's held listing, and the currency) the
// owner wants observed, from the policy in force and the provider context
// each target can be prepared with now. A demand that cannot be formed for
// reasons of the data is left out silently; only store failures and a
// record that cannot be built are failures.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/common/worker_clock.h"
#include "core/checkin/checkin_request.h"
#include "profile/handle/profile_handle.h"
#include "profile/common/storage_error.h"

namespace bw {

// What the demand reads of a target's provider context: its rig, the two
// identity texts of the observation its held listing came from, and the
// market key text that listing carries.
struct DemandContext {
  std::string rig_id;
  std::string context_id;
  std::string observation_digest;
  std::string market_key;
};
using PrepareDemandContext =
    std::function<std::optional<DemandContext>(const std::string& rig_id, const std::string& currency, std::uint64_t now)>;

StorageResult<std::optional<MarketDemandIntent>> build_tick_market_demand(ProfileHandle& handle,
                                                                          const PrepareDemandContext& prepare,
                                                                          const WorkerClock& clock);

}  // namespace bw
