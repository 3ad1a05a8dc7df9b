#pragma once
// The market-demand record a check-in may carry: which markets (algorithm
// and currency) the owner's automatically priced rigs want observed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/checkin/checkin_request.h"
#include "core/context/context_failure.h"

namespace bw {

inline constexpr std::size_t kMaxMarketDemandEntries = 128;

// One cohort from an entry of the account's market demand: an algorithm of 1
// to 80 bytes of A-Z a-z 0-9 - . / : _, one of the pricing currencies
// (case-sensitive), and a rig id of 1 to 20 digits without a leading zero.
// Refuses with Identity (kind 2).
ContextResult<MarketDemandCohort> new_market_demand_cohort(std::string algorithm,
                                                           std::string currency,
                                                           std::string rig_id);

// (market key text, currency) -> rig id, in key order; a later target with
// the same key has replaced the earlier rig id.
using MarketDemandRigMap = std::map<std::pair<std::string, std::string>, std::string>;

// The record tagged with the market-demand protocol, or nothing when: the
// policy digest or the observation digest is not 64 lowercase hex, the
// context id is not a wide identifier (1 to 128 of A-Z a-z 0-9 - . / : @ _),
// the map holds 0 or more than 128 entries, an item breaks the cohort rules,
// or the items are not exactly the map's entries in map order.
std::optional<MarketDemandIntent> build_market_demand_record(
    std::uint64_t automation_revision, std::uint64_t stop_generation,
    std::string_view policy_digest, std::string_view context_id,
    std::string_view observation_digest, const MarketDemandRigMap& rigs,
    const std::vector<MarketDemandCohort>& items);

// The record's own rules, as build_market_demand_record applies them (the
// items compared with no map); used again before a demand is signed.
bool is_valid_market_demand(const MarketDemandIntent& demand);

}  // namespace bw
