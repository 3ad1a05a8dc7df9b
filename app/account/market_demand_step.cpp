#include "app/account/market_demand_step.h"

#include <utility>
#include <vector>

#include "app/pricing/policy_controls.h"
#include "core/checkin/market_demand.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/operations/automation/handle_automation_reads.h"

namespace bw {

namespace {

StorageResult<std::optional<MarketDemandPlan>> read_market_demand_plan(ProfileHandle& handle) {
  using Plan = std::optional<MarketDemandPlan>;
  BW_TRY(auto head, load_automation_head(handle));
  if (!head.enabled || !head.policy_digest || head.policy_digest->empty()) return Plan{};
  BW_TRY(auto policy, load_current_automation_policy(handle));
  if (!policy || (policy)->policy_digest != *head.policy_digest || !has_complete_policy_bounds(*policy)) {
    return Plan{};
  }
  BW_TRY(auto targets, build_automation_targets(*policy));
  return Plan{MarketDemandPlan{head.revision, head.stop_generation, *head.policy_digest, std::move(targets)}};
}

// The mark of the handle's store; none when it cannot stand for its rows.
std::optional<ConnectionChangeMark> store_mark(ProfileHandle& handle) {
  if (!handle.usable() || !handle.store().trusted()) return std::nullopt;
  auto mark = read_connection_change_mark(handle.store().connection());
  if (!mark) return std::nullopt;
  return *mark;
}

// The plan from the memo while the store's mark holds, else read again.
StorageResult<std::optional<MarketDemandPlan>> current_plan(ProfileHandle& handle, MarketDemandMemo* memo) {
  if (memo == nullptr) return read_market_demand_plan(handle);
  const std::optional<ConnectionChangeMark> mark = store_mark(handle);
  if (mark && memo->handle == &handle && memo->mark == mark) return memo->plan;
  memo->forget();
  ++memo->reads;
  auto plan = read_market_demand_plan(handle);
  if (plan && mark) {
    memo->handle = &handle;
    memo->mark = mark;
    memo->plan = *plan;
  }
  return plan;
}

}  // namespace

StorageResult<std::optional<MarketDemandIntent>> build_tick_market_demand(ProfileHandle& handle,
                                                                          const PrepareDemandContext& prepare,
                                                                          const Clock& clock,
                                                                          MarketDemandMemo* memo) {
  using Demand = std::optional<MarketDemandIntent>;
  BW_TRY(auto read, current_plan(handle, memo));
  if (!read) return Demand{};
  const MarketDemandPlan& plan = *read;
  const std::vector<AutomationTargetEntry>* targets = &plan.targets;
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
  auto record = build_market_demand_record(plan.revision, plan.stop_generation, plan.policy_digest,
                                           identity->first, identity->second, rigs, items);
  if (!record) return storage_error(StorageErrorKind::InvalidRequest);
  return Demand{std::move(*record)};
}

}  // namespace bw
