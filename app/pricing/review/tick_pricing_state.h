#pragma once
// The automation picture the account tick decides on, read in one
// read-only transaction: an open cycle (and whether it may be resumed),
// whether an automatic step is due, whether a fresh cycle would start on a
// clean profile, and the rigs under automatic control. Nothing is written;
// the transaction always ends with ROLLBACK.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/clock.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

struct TickPricingState {
  // Distinct scope rig ids of the policy in force and of the open cycle's
  // policy, ascending; absent when not needed or empty.
  std::optional<std::vector<std::string>> scope_rig_ids;
  bool open_cycle_while_stopped = false;
  bool open_cycle_resumable = false;
  bool cycle_step_due = false;
  bool fresh_cycle_clear = false;

  friend bool operator==(const TickPricingState&, const TickPricingState&) = default;
};

struct TickPricingInputs {
  bool preparing = false;               // a timed pricing preparation phase is running
  bool verification_check_due = false;  // the tick's rig verification check is due
  const Clock* clock = nullptr;
};

// More distinct scope rigs than this is inconsistent stored state.
inline constexpr std::size_t kMaxTickScopeRigs = 1'000;

// On an unusable handle, a failed admission or a store failure of the
// transaction itself the handle is made unusable: the quiet empty state
// while preparing without a verification check, else Revoked. Failures of
// the automation reads inside the transaction are returned as they are;
// InvalidRequest for more than kMaxTickScopeRigs scope rigs.
StorageResult<TickPricingState> read_tick_pricing_state(ProfileHandle& handle, const TickPricingInputs& inputs);

// The picture's only look at the clock is its due test: while nothing
// stored changes, the same picture is read until the Unix second this one
// gives in `changes_at` (kNeverByTheClock when no second can change it, 0
// when it must be read again on every tick).
inline constexpr std::uint64_t kNeverByTheClock = UINT64_MAX;
StorageResult<TickPricingState> read_tick_pricing_state(ProfileHandle& handle, const TickPricingInputs& inputs,
                                                        std::uint64_t* changes_at);

}  // namespace bw
