/*
 * Picks one next step for the controller leases of a list of rigs. A renewal named by the
 * refreshed readiness comes before all else; otherwise the rigs without a live controller are
 * sorted by their account rows. A free rig ends the loop at once, so an acquisition outranks a
 * held or unconfirmed rig, even one earlier in the list. What the loop gathered is then reported
 * in a fixed order: held, unconfirmed, wait.
 */
#include "app/account/rigs/scope_control.h"

#include <algorithm>
#include <optional>

#include "app/account/controller/rig_readiness.h"
#include "app/interfaces/no_profile_views.h"

namespace bw {
namespace {

const AccountRigRow* row_of(const SharedStatus& shared, const std::string& rig_id) {
  const auto found = std::find_if(shared.account_rig_rows.begin(), shared.account_rig_rows.end(),
                                  [&](const AccountRigRow& row) { return row.rig_id == rig_id; });
  return found == shared.account_rig_rows.end() ? nullptr : &*found;
}

bool is_in_readiness(const SharedStatus& shared, const std::string& rig_id) {
  return std::any_of(shared.rig_control_readiness.begin(), shared.rig_control_readiness.end(),
                     [&](const RigControlReadiness& r) { return r.rig_id == rig_id; });
}

bool is_pending(const SharedStatus& shared, const std::string& rig_id) {
  return std::any_of(shared.saved_controller_operations.begin(), shared.saved_controller_operations.end(),
                     [&](const SavedControllerOperation& op) { return op.rig_id == rig_id; });
}

}  // namespace

ScopeControl classify_scope_control(AccountState& account, const std::vector<std::string>& rig_ids) {
  using namespace scope_control;
  refresh_rig_readiness(account);
  const ControllerReadiness readiness = describe_controller_readiness(account, rig_ids);
  if (std::holds_alternative<std::monostate>(readiness)) return AllControlled{};
  if (const auto* renew = std::get_if<RenewalNeeded>(&readiness)) return Renew{renew->rig_id, renew->generation};

  const std::optional<std::uint64_t> now = account.clock->unix_seconds();
  // Lease ends cannot be judged without the time, so the whole scope is named, rigs with a live
  // controller included.
  if (!now) return NeedsConfirmation{rig_ids};
  const SharedStatus shared = account.shared_status->copy().value_or(build_no_profile_account_view());
  // The session whose earlier lease this installation may wait out.
  const std::optional<std::string> session =
      account.client ? std::optional<std::string>(account.client->session().session_id) : std::nullopt;

  HeldElsewhere held;
  NeedsConfirmation unconfirmed;
  std::optional<std::uint64_t> wait;
  for (const std::string& rig_id : rig_ids) {
    if (account.live_controllers.count(rig_id) != 0) continue;
    const AccountRigRow* row = row_of(shared, rig_id);
    // Both are required: a row without a readiness entry is not enough to act on.
    if (row == nullptr || !is_in_readiness(shared, rig_id)) {
      unconfirmed.rig_ids.push_back(rig_id);
      continue;
    }
    // A free rig that still has a saved controller operation is counted as held, so a second
    // acquisition is not started beside the open one.
    const auto free_rig = [&]() -> std::optional<ScopeControl> {
      if (!is_pending(shared, rig_id)) return Acquire{rig_id, row->generation};
      held.rig_ids.push_back(rig_id);
      return std::nullopt;
    };
    const std::uint8_t state = row->controller_state;
    // A holder that is this session is this installation's own earlier
    // lease, whatever state a later verification gave the row (a proof
    // says "verified, not assigned" while the row still names the lease
    // this session took): never another controller.
    const bool own_lease = session && row->holder_session == session;
    // State 0 is free only when the row names no holder. With this session as holder it passes the
    // next branch too and reaches the lease end check.
    if (state == 2 || state == 3 || (state == 0 && !row->holder_session)) {
      if (auto acquire = free_rig()) return *acquire;
    } else if (state == 0 && !own_lease) {
      held.rig_ids.push_back(rig_id);
    } else if (own_lease) {
      // The strict comparison makes a lease ending exactly now count as over, and keeps the
      // unsigned subtraction from wrapping. The shortest remainder is kept: at 1000, ends of 1030
      // and 1012 give a wait of 12.
      if (row->lease_end > *now) {
        const std::uint64_t left = row->lease_end - *now;
        wait = wait ? std::min(*wait, left) : left;
      } else if (auto acquire = free_rig()) {
        return *acquire;
      }
    } else {
      held.rig_ids.push_back(rig_id);
    }
  }
  if (!held.rig_ids.empty()) return held;
  if (!unconfirmed.rig_ids.empty()) return unconfirmed;
  if (wait) return WaitForPriorLease{*wait};
  // Reached when the loop skipped every rig as live, since any other rig returns or leaves a mark
  // in one of the three results above.
  return AllControlled{};
}

}  // namespace bw
