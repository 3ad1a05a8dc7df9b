#pragma once
// The order of the periodic account tick over the open profile, written
// once: the account's countdowns, picture re-check, gate and profile checks
// and the check-in, between the worker's own steps, which the account
// services implement beside it.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/account/profile_tick.h"

namespace bw {

// The tick's steps of the worker's own. The one asked before the gate runs
// on every tick and must stay cheap.
class AccountTickSteps {
 public:
  virtual ~AccountTickSteps() = default;
  // Other work that opens the gate: a stale rental-extension review, a due
  // pending profile refresh, a running public feed or a verified account
  // whose feed has not started.
  virtual bool other_work_due(std::chrono::nanoseconds now) = 0;

  // The market demand sent with a due check-in; none: sent without one. A
  // failure is reported and ends the tick before the check-in.
  virtual StorageResult<std::optional<MarketDemandIntent>> market_demand(ProfileHandle& handle) = 0;
  // Rig verification once the preparation's deadline is reached; true when
  // a result was applied (the automation picture is read again).
  virtual bool verify_rigs(const std::atomic<bool>& shutdown, std::chrono::nanoseconds now) = 0;
  // The pricing readiness once such a step ran: what it renewed (a rig's
  // proof, lease or signed listing) and wrote is what Review and Apply
  // offer next, and its profile generation is what the window sends.
  virtual StorageStatus readiness_summary() = 0;
  // The public feed's upkeep and a due pending profile refresh, told
  // whether account work runs on this tick.
  virtual StorageStatus feed_and_refresh(bool account_work, const std::atomic<bool>& shutdown,
                                         std::chrono::nanoseconds now) = 0;
  // Keeps the exact rig scope of automatic pricing alive, told whether the
  // preparation's verification check is due; the answer is whether the
  // automatic step may run.
  virtual StorageResult<bool> rig_scope(const TickPricingState& picture, bool verification_check_due,
                                        const std::atomic<bool>& shutdown) = 0;
  // The account session is current, and allows these rigs with the
  // session's margins; without them no fresh cycle starts.
  virtual bool session_current() = 0;
  virtual bool session_valid_for_rigs(const std::vector<std::string>& rig_ids) = 0;
  // One step of automatic pricing; its sentence becomes the status text.
  virtual PricingStepResult<std::optional<std::string>> automatic_step(ProfileHandle& handle,
                                                                       const std::atomic<bool>& shutdown) = 0;
  // The extension review re-check after the other steps.
  virtual StorageStatus extension_recheck() = 0;
};

// The periodic account tick over the open profile, in this order: the
// countdowns, the re-check of the automation picture and the gate, and
// behind it the storage and profile checks, the market demand and the
// session check-in, rig verification at the preparation's deadline, the
// public feed and a pending profile refresh, the rig-scope upkeep, one
// automatic pricing step and the rental-extension review re-check.
// `verification_check_due`: the preparation's rig verification check is
// due (its deadline reached with a confirmed scope and rigs). None of the
// worker's steps runs without `steps`, and no check is then due.
AccountTickReport run_profile_account_tick(AccountRuntime& account, TickRecheck& recheck, ProfileWorker& worker,
                                           const AccountTickProfile& profile, AccountTickSteps* steps,
                                           bool verification_check_due, const std::atomic<bool>& shutdown,
                                           std::chrono::nanoseconds now);

}  // namespace bw
