#pragma once
// What a preparation step must do next about the controller leases of an
// exact rig scope: nothing (every lease current), renew one, acquire one,
// wait for this session's earlier lease to end, or stop because other
// controllers hold rigs or rigs need a fresh confirmation.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "app/worker_state/account_state.h"

namespace bw {

namespace scope_control {
struct AllControlled {
  friend bool operator==(const AllControlled&, const AllControlled&) = default;
};
struct Renew {
  std::string rig_id;
  std::uint64_t generation = 0;
  friend bool operator==(const Renew&, const Renew&) = default;
};
struct Acquire {
  std::string rig_id;
  std::uint64_t generation = 0;  // the readiness row's
  friend bool operator==(const Acquire&, const Acquire&) = default;
};
struct WaitForPriorLease {
  std::uint64_t seconds = 0;
  friend bool operator==(const WaitForPriorLease&, const WaitForPriorLease&) = default;
};
struct HeldElsewhere {
  std::vector<std::string> rig_ids;
  friend bool operator==(const HeldElsewhere&, const HeldElsewhere&) = default;
};
struct NeedsConfirmation {
  std::vector<std::string> rig_ids;
  friend bool operator==(const NeedsConfirmation&, const NeedsConfirmation&) = default;
};
}  // namespace scope_control

using ScopeControl = std::variant<scope_control::AllControlled, scope_control::Renew, scope_control::Acquire,
                                  scope_control::WaitForPriorLease, scope_control::HeldElsewhere,
                                  scope_control::NeedsConfirmation>;

// Refreshes the rig readiness first. Rigs this installation holds a lease
// for are judged by the lease; the others by their row of the account view
// and the open controller operations, in the order of `rig_ids`.
ScopeControl classify_scope_control(AccountState& account, const std::vector<std::string>& rig_ids);

}  // namespace bw
