#pragma once
// Per rig, what this installation may do right now: hold, acquire, renew or
// stop its controller lease, and whether it can join an exact signed pricing
// scope. Everything is derived from the live leases, the verified rig
// context, the open controller operations and both clocks.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/interfaces/snapshot_scope_refusal.h"
#include "app/worker_state/account_state.h"
#include "core/context/rig_scope.h"

namespace bw {

inline constexpr std::uint64_t kVerificationLifetimeSeconds = 21'600;
inline constexpr std::uint64_t kFreshObservationSeconds = 120;
inline constexpr std::size_t kMaxExactScopeRigs = 1'000;
inline constexpr std::chrono::seconds kRenewalMargin{150};

// The context was issued (expires_at minus six hours) at most 120 s before
// `now`, and not after it.
bool is_verified_context_fresh(const VerifiedRigContext& context, std::uint64_t now);

// Drops the leases that ran out on either clock, rebuilds the readiness
// list and publishes it in the shared status; without a status cell there
// is nothing to publish, and only the lapsed leases go.
void refresh_rig_readiness(AccountState& account);

// The readiness published again once time alone has made it untrue (a
// lease ran out, the verification is no longer fresh), so that a row never
// offers an action on a lease that is gone; true when it was.
bool refresh_lapsed_rig_readiness(AccountState& account);

// The exact scope of `rig_ids` in their order, or none unless every rig is
// controlled by a current lease of the fresh verified context.
std::optional<std::vector<RigScope>> collect_exact_rig_scope(AccountState& account,
                                                             const std::vector<std::string>& rig_ids);

// The same scope, or the first refusal and the rig it is about.
struct ExactRigScope {
  std::optional<std::vector<RigScope>> scope;
  ScopeRefusal refusal = ScopeRefusal::None;
  std::string rig_id;
};
ExactRigScope check_exact_rig_scope(AccountState& account, const std::vector<std::string>& rig_ids);

struct RenewalNeeded {
  std::string rig_id;
  std::uint64_t generation = 0;
};
// A refusal sentence, the first rig that needs renewal, or nothing when
// every lease is current.
using ControllerReadiness = std::variant<std::monostate, std::string, RenewalNeeded>;
ControllerReadiness describe_controller_readiness(const AccountState& account,
                                                  const std::vector<std::string>& rig_ids);

// Forgets the verified context and the leases and empties the published
// readiness list; the signed service client is kept.
void reset_account_session_state(AccountState& account);

}  // namespace bw
