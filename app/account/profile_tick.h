#pragma once
// The periodic account tick over the open profile: the countdowns, the
// tick-time re-check of the automation picture, the gate that keeps an idle
// tick from doing anything more, and behind it the storage and profile
// checks and the session check-in. An idle tick with nothing due reads the
// automation picture once and ends at the gate without a request.
//
// Not run here yet, because their pieces do not exist in this build: the
// market demand sent with a check-in, rig verification, the public feed, the
// pending profile refresh, the rig-scope upkeep, the automatic pricing step
// and the rental-extension review re-check.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include "app/account/account_tick.h"
#include "app/account/tick_report.h"
#include "app/pricing/review/tick_pricing_state.h"
#include "profile/handle/profile_handle.h"
#include "profile/store/storage_error.h"

namespace bw {

// What the tick sees of the worker's profile.
struct AccountTickProfile {
  ProfileHandle* handle = nullptr;  // none while no profile is open
  // The generation the worker last read of it; none: never reuse a re-check.
  std::optional<std::uint64_t> generation;
  // The admitted storage binding still holds; empty without a binding.
  std::function<bool()> storage_binding_holds;
};

// The automation picture of the last re-check; none without a profile.
// The profile is held under its store's exclusive lock and every write of
// ours moves its generation, so the picture read at one generation, wall
// second and pair of inputs is reused until one of them moves (its due
// tests count whole Unix seconds). `invalidate` after every command.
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
  void invalidate() {
    state.reset();
    key.reset();
  }
};

// Whether anything behind the gate is due on this tick, from the re-check
// and the account runtime alone.
bool account_tick_gate_open(const AccountRuntime& account, const std::optional<TickPricingState>& recheck,
                            std::chrono::nanoseconds now);

AccountTickReport run_profile_account_tick(AccountRuntime& account, TickRecheck& recheck, ProfileWorker& worker,
                                           const AccountTickProfile& profile, const std::atomic<bool>& shutdown,
                                           std::chrono::nanoseconds now);

}  // namespace bw
