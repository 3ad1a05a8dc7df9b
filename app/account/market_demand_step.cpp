#include "app/account/market_demand_step.h"

#include <vector>

#include "app/pricing/automatic/automation_targets.h"
#include "app/pricing/policy_controls.h"
#include "core/checkin/market_demand.h"
#include "profile/operations/automation/automation_reads.h"

namespace bw {

StorageResult<std::optional<MarketDemandIntent>> build_tick_market_demand(ProfileHandle& handle,
                                                                          const PrepareDemandContext& prepare,
                                                                          const WorkerClock& clock) {
  using Demand = std::optional<MarketDemandIntent>;
  auto head = load_automation_head(handle);
  if (!head) return Err{head.error()};
  if (!head->enabled || !head->policy_digest || head->policy_digest->empty()) return Demand{};
  auto policy = load_current_automation_policy(handle);
  if (!policy) return Err{policy.error()};
  if (!*policy || (*policy)->policy_digest != *head->policy_digest || !has_complete_policy_bounds(**policy)) {
    return Demand{};
  }
  auto targets = build_automation_targets(**policy);
  if (!targets) return Err{targets.error()};
  const auto now = clock.unix_seconds();
  if (targets->empty() || !prepare || !now) return Demand{};

  MarketDemandRigMap rigs;
  std::optional<std::pair<std::string, std::string>> identity;
  for (const AutomationTargetEntry& target : *targets) {
    const auto context = prepare(target.rig_id, target.currency, *now);
    if (!context || context->rig_id != target.rig_id) return Demand{};
    // Every target must come from the one observation the first names.
    std::pair<std::string, std::string> seen{context->context_id, context->observation_digest};
    if (!identity) identity = seen;
    if (*identity != seen) return Demand{};
    rigs[{context->market_key, target.currency}] = target.rig_id;
  }
  if (rigs.empty() || rigs.size() > kMaxMarketDemandEntries) return Demand{};

  std::vector<MarketDemandCohort> items;
  for (const auto& [key, rig_id] : rigs) {
    auto item = new_market_demand_cohort(key.first, key.second, rig_id);
    if (!item) return storage_error(StorageErrorKind::InvalidRequest);
    items.push_back(std::move(*item));
  }
  auto record = build_market_demand_record(head->revision, head->stop_generation, *head->policy_digest,
                                           identity->first, identity->second, rigs, items);
  if (!record) return storage_error(StorageErrorKind::InvalidRequest);
  return Demand{std::move(*record)};
}

}  // namespace bw
