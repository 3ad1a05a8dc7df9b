#pragma once
// The periodic account tick over the open profile: the countdowns, the
// tick-time re-check of the automation picture, the gate that keeps an idle
// tick from doing anything more, and behind it, in this order, the storage
// and profile checks, the market demand and the session check-in, rig
// verification at the preparation deadline, the public feed and a pending
// profile refresh, the rig-scope upkeep, one automatic pricing step and the
// rental-extension review re-check. An idle tick with nothing due reads the
// automation picture once and ends at the gate without a request.
//
// The steps that belong to other parts of the worker are the worker's own
// implementation of AccountTickSteps; a tick without them runs none.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/account/account_tick.h"
#include "app/account/market_demand_step.h"
#include "app/account/profile_tick_admission.h"
#include "app/pricing/retained_exchange.h"
#include "app/account/tick_report.h"
#include "app/pricing/review/tick_pricing_state.h"
#include "profile/open_profile.h"
#include "profile/store.h"

namespace bw {

// What the tick checks of the open profile behind its gate.
class AccountTickChecks {
 public:
  virtual ~AccountTickChecks() = default;
  // The admitted storage binding still holds; true without a binding.
  virtual bool storage_binding_holds() = 0;
  // The stamp of what admitting the profile reads; none: every tick behind
  // the gate admits the profile in full.
  virtual std::optional<ProfileAdmissionStamp> admission_stamp() = 0;
};

// What the tick sees of the worker's profile.
struct AccountTickProfile {
  ProfileHandle* handle = nullptr;  // none while no profile is open
  // The generation the worker last read of it; none: never reuse a re-check.
  std::optional<std::uint64_t> generation;
  // None: no storage binding, and the profile is admitted in full.
  AccountTickChecks* checks = nullptr;
};

// The automation picture of the last re-check; none without a profile.
// The profile is held under its store's exclusive lock and every write of
// ours moves its generation, so the picture read at one generation, wall
// second and pair of inputs is reused until one of them moves (its due
// tests count whole Unix seconds). Where the tick has the stamp of what the
// profile's admission reads, the picture is also kept across wall seconds
// while that stamp is the one taken before it was read, the read is more
// recent than kTickFullAdmissionInterval and the clock has not reached the
// second its due test could turn at. `invalidate` after every command.
struct TickRecheck {
  std::optional<TickPricingState> state;
  struct Key {
    const ProfileHandle* handle = nullptr;
    std::uint64_t generation = 0;
    std::uint64_t unix_second = 0;
    bool preparing = false;
    bool verification_check_due = false;
    friend bool operator==(const Key&, const Key&) = default;
  };
  std::optional<Key> key;  // the key `state` was read under
  // For the reuse across seconds: the read's key, the stamp taken before
  // it, when it was made, and the first second its due test could turn.
  std::optional<Key> read_key;
  std::optional<ProfileAdmissionStamp> read_stamp;
  std::chrono::nanoseconds read_at{0};
  std::uint64_t changes_at = 0;
  void invalidate() {
    state.reset();
    key.reset();
    read_key.reset();
    read_stamp.reset();
    changes_at = 0;
  }
  // The last full admission behind the gate; kept across re-reads of the
  // picture, since its stamp alone says whether it still holds.
  TickAdmission admission;
  // The profile's part of the last check-in's market demand; kept the same
  // way, since the store's change mark alone says whether it still holds.
  MarketDemandMemo market_demand;
  // When the tick last made the profile's kept replays give way to a full
  // one (see kTickFullReplayInterval); none before the first tick.
  std::optional<std::chrono::nanoseconds> full_replay_at;
};

// How often a tick, idle or not, drops every replay kept with the profile
// so that the picture it reads replays every row and page from the file:
// a writer outside the lock is then seen within this time, whether or not
// anything else reads the profile.
inline constexpr std::chrono::minutes kTickFullReplayInterval{3};

// The tick's steps the worker supplies. Those read before the gate run on
// every tick and must stay cheap.
class AccountTickSteps {
 public:
  virtual ~AccountTickSteps() = default;
  // The preparation's rig verification check is due (its deadline reached
  // with a confirmed scope and rigs).
  virtual bool verification_check_due(std::chrono::nanoseconds now) = 0;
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

// Whether anything behind the gate is due on this tick, from the re-check
// and the account runtime alone.
bool account_tick_gate_open(const AccountRuntime& account, const std::optional<TickPricingState>& recheck,
                            std::chrono::nanoseconds now);

// Whether the automatic step runs on a tick with this picture: a fresh
// cycle needs a session that allows its rigs and the rig-scope permission;
// an open cycle left by a stop runs without them, so that it is cancelled.
bool automatic_step_allowed(const TickPricingState& picture, bool rigs_allowed, bool permission);

// None of the worker's steps runs without `steps`.
AccountTickReport run_profile_account_tick(AccountRuntime& account, TickRecheck& recheck, ProfileWorker& worker,
                                           const AccountTickProfile& profile, AccountTickSteps* steps,
                                           const std::atomic<bool>& shutdown, std::chrono::nanoseconds now);

}  // namespace bw
