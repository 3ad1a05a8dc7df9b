#pragma once
// The account's side of the periodic tick over the open profile: the
// countdowns, the tick-time re-check of the automation picture, the gate
// that keeps an idle tick from doing anything more, the profile checks
// behind it and what an automatic step leaves. An idle tick with nothing due
// reads the automation picture once and ends at the gate without a request.
// The worker runs the tick's steps in their order, these among them.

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
  // A hold only the owner's answer lifts (an older customer.sqlite3): no
  // automatic step runs.
  bool pricing_held = false;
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

// Whether anything behind the gate is due on this tick, from the re-check
// and the account runtime alone.
bool account_tick_gate_open(const AccountRuntime& account, const std::optional<TickPricingState>& recheck,
                            std::chrono::nanoseconds now);

// Whether the automatic step runs on a tick with this picture: a fresh
// cycle needs a session that allows its rigs and the rig-scope permission;
// an open cycle left by a stop runs without them, so that it is cancelled.
bool automatic_step_allowed(const TickPricingState& picture, bool rigs_allowed, bool permission);

// The first failure of a tick is the one reported.
void keep_first_failure(AccountTickReport& report, const StorageError& error);

// The tick's opening: the preparation countdown, the stamp of what admitting
// the profile reads (taken before anything of the tick reads the profile;
// none without the profile's checks) and, once every
// kTickFullReplayInterval, the drop of the replays kept with the profile.
std::optional<ProfileAdmissionStamp> open_profile_tick(AccountRuntime& account, TickRecheck& recheck,
                                                       ProfileWorker& worker, const AccountTickProfile& profile,
                                                       std::chrono::nanoseconds now);

// The re-check of the automation picture: the only read an idle tick makes
// of the profile, reused while its key holds. False when the read failed
// (reported): the tick ends there.
bool recheck_picture(AccountRuntime& account, TickRecheck& recheck, const AccountTickProfile& profile,
                     bool verification_due, const std::optional<ProfileAdmissionStamp>& stamp,
                     std::chrono::nanoseconds now, AccountTickReport& report);

// Behind the gate: the storage still bound and a profile open and still
// admitted. Otherwise account work stops with the profile: the session
// ends, the preparation's deadline goes, the report takes the close path
// and the answer is false.
bool profile_kept_behind_gate(AccountRuntime& account, TickRecheck& recheck, ProfileWorker& worker,
                              const AccountTickProfile& profile, std::optional<ProfileAdmissionStamp> stamp,
                              std::chrono::nanoseconds now, AccountTickReport& report);

// The preparation's deadline has come, and no open cycle waits for it.
bool preparation_deadline_reached(const AccountRuntime& account, const std::optional<TickPricingState>& recheck,
                                  std::chrono::nanoseconds now);

// What one automatic pricing step leaves: its sentence for the status line,
// or its failure. The step wrote to the profile, so the picture is read
// again next tick.
void record_automatic_step(TickRecheck& recheck, ProfileWorker& worker,
                           PricingStepResult<std::optional<std::string>> stepped, AccountTickReport& report);

}  // namespace bw
