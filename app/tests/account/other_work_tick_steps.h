#pragma once
// The worker's tick steps with other work due on every tick, as with a
// running public feed: each tick passes the gate and needs the profile
// admitted, and no step behind it has anything to do.

#include "app/worker/profile_tick_order.h"

namespace bw {

struct OtherWorkTickSteps final : AccountTickSteps {
  bool other_work_due(std::chrono::nanoseconds) override { return true; }
  StorageResult<std::optional<MarketDemandIntent>> market_demand(ProfileHandle&) override {
    return std::optional<MarketDemandIntent>{};
  }
  bool verify_rigs(const std::atomic<bool>&, std::chrono::nanoseconds) override { return false; }
  StorageStatus readiness_summary() override { return Ok<StorageError>(); }
  StorageStatus feed_and_refresh(bool, const std::atomic<bool>&, std::chrono::nanoseconds) override {
    return Ok<StorageError>();
  }
  StorageResult<bool> rig_scope(const TickPricingState&, bool, const std::atomic<bool>&) override { return false; }
  bool session_current() override { return false; }
  bool session_valid_for_rigs(const std::vector<std::string>&) override { return false; }
  PricingStepResult<std::optional<std::string>> automatic_step(ProfileHandle&, const std::atomic<bool>&) override {
    return std::optional<std::string>{};
  }
  StorageStatus extension_recheck() override { return Ok<StorageError>(); }
};

}  // namespace bw
