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
#include <vector>

#include "app/pricing/cycle_records/automation_targets.h"
#include "core/checkin/checkin_request.h"
#include "core/util/clock.h"
#include "profile/sqlite/connection_change_mark.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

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

// What the demand reads of the profile: the automation head's in-force
// policy and its targets; none while automation is off or the policy is not
// the head's or not complete.
struct MarketDemandPlan {
  std::uint64_t revision = 0;
  std::uint64_t stop_generation = 0;
  std::string policy_digest;
  std::vector<AutomationTargetEntry> targets;
};

// The profile's part of the last demand and the store's change mark taken
// right before it was read. Equal marks on the same usable handle mean
// equal rows, so the reads are not made again; the tick admits the profile
// before it asks for a demand, so what the reads' own admission would find
// is found there. `reads` counts the reads made (tests read it).
struct MarketDemandMemo {
  const ProfileHandle* handle = nullptr;
  std::optional<ConnectionChangeMark> mark;
  std::optional<MarketDemandPlan> plan;
  std::uint64_t reads = 0;

  void forget() {
    handle = nullptr;
    mark.reset();
    plan.reset();
  }
};

// `memo`: kept between calls by the caller; none reads every time.
StorageResult<std::optional<MarketDemandIntent>> build_tick_market_demand(ProfileHandle& handle,
                                                                          const PrepareDemandContext& prepare,
                                                                          const Clock& clock,
                                                                          MarketDemandMemo* memo = nullptr);

}  // namespace bw
