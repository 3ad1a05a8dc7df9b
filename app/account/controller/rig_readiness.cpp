#include "app/account/controller/rig_readiness.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "app/interfaces/no_profile_views.h"

namespace bw {
namespace {

struct Now {
  std::optional<std::uint64_t> unix;
  std::chrono::nanoseconds monotonic;
};

Now read_now(const AccountState& account) {
  return {account.clock->unix_seconds(), account.clock->monotonic()};
}

bool is_lease_current(const LiveController& live, const Now& now) {
  return now.unix && *now.unix < lease_end_of(live.lease) && now.monotonic < live.local_deadline;
}

// The lookups one readiness pass makes per rig, indexed once: the first
// proof and the first verified entry of each rig, and the rigs with an open
// controller operation.
struct RigIndex {
  std::map<std::string_view, const std::string*> proofs;
  std::map<std::string_view, const VerifiedRigEntry*> entries;
  std::set<std::string_view> pending;

  RigIndex(const AccountState& account, const SharedStatus& shared) {
    if (const auto& context = account.verified_context) {
      const std::size_t count = std::min(context->proof_rig_ids.size(), context->proof_ids.size());
      for (std::size_t i = 0; i < count; ++i) proofs.emplace(context->proof_rig_ids[i], &context->proof_ids[i]);
      for (const VerifiedRigEntry& entry : context->rigs) entries.emplace(entry.rig_id, &entry);
    }
    for (const SavedControllerOperation& op : shared.saved_controller_operations) pending.insert(op.rig_id);
  }
  bool is_pending(std::string_view rig_id) const { return pending.count(rig_id) != 0; }
};

// Fresh for this rig: a fresh context with a proof for it, and no control
// change since the verification.
const std::string* fresh_proof_for(const AccountState& account, const RigIndex& index, const std::string& rig_id,
                                   const Now& now) {
  if (!now.unix || !account.verified_context) return nullptr;
  if (!is_verified_context_fresh(*account.verified_context, *now.unix)) return nullptr;
  if (account.stale_rig_ids.count(rig_id) != 0) return nullptr;
  const auto found = index.proofs.find(rig_id);
  return found == index.proofs.end() ? nullptr : found->second;
}

bool lease_matches_context(const LeaseReply& lease, const VerifiedRigContext& context) {
  return lease.account_id == context.account_id && lease.grant_id == context.grant_id &&
         lease.session_id == context.session_id && lease.activation_epoch == context.activation_epoch;
}

// Why `rig_id` cannot join an exact scope now (None when it can), and
// the lease and proof it joins with.
struct RigScopeCheck {
  ScopeRefusal refusal = ScopeRefusal::None;
  const LiveController* live = nullptr;
  const std::string* proof = nullptr;
};

RigScopeCheck check_rig_scope(const AccountState& account, const RigIndex& index, const std::string& rig_id,
                              const Now& now) {
  if (!now.unix) return {ScopeRefusal::ClockUnreadable};
  if (!is_session_connected(account)) return {ScopeRefusal::NoSession};
  if (index.is_pending(rig_id)) return {ScopeRefusal::ControllerCheck};
  const auto live = account.live_controllers.find(rig_id);
  if (live == account.live_controllers.end() || !is_lease_current(live->second, now)) {
    return {ScopeRefusal::NotControlled};
  }
  const std::string* proof = fresh_proof_for(account, index, rig_id, now);
  if (!proof) return {ScopeRefusal::VerificationOld};
  if (!lease_matches_context(live->second.lease, *account.verified_context)) return {ScopeRefusal::OtherSession};
  return {ScopeRefusal::None, &live->second, proof};
}

ExactRigScope collect_scope(const AccountState& account, const RigIndex& index, const std::vector<std::string>& rig_ids,
                            const Now& now) {
  ExactRigScope out;
  if (rig_ids.empty()) {
    out.refusal = ScopeRefusal::NoRigs;
    return out;
  }
  if (rig_ids.size() > kMaxExactScopeRigs) {
    out.refusal = ScopeRefusal::TooManyRigs;
    return out;
  }
  std::vector<RigScope> scope;
  scope.reserve(rig_ids.size());
  std::set<std::string_view> seen;
  for (const std::string& rig_id : rig_ids) {
    const RigScopeCheck check = seen.insert(rig_id).second ? check_rig_scope(account, index, rig_id, now)
                                                           : RigScopeCheck{ScopeRefusal::Duplicate};
    if (check.refusal != ScopeRefusal::None) {
      out.refusal = check.refusal;
      out.rig_id = rig_id;
      return out;
    }
    scope.push_back(RigScope{rig_id, check.live->lease.generation, *check.proof});
  }
  out.scope = std::move(scope);
  return out;
}

// The first Unix second at which a ready rig stops being ready on its own,
// and why: its verification's two minutes or its lease's end, on either
// clock, whichever comes first.
std::pair<std::uint64_t, ScopeRefusal> readiness_lapse(const AccountState& account, const LiveController& live,
                                                       const Now& now) {
  const std::uint64_t issued = account.verified_context->expires_at - kVerificationLifetimeSeconds;
  const std::uint64_t fresh_until = issued + kFreshObservationSeconds + 1;
  const auto local_left = std::chrono::duration_cast<std::chrono::seconds>(live.local_deadline - now.monotonic);
  const std::uint64_t lease_until = std::min(
      lease_end_of(live.lease), *now.unix + static_cast<std::uint64_t>(std::max<std::int64_t>(local_left.count(), 0)));
  if (fresh_until <= lease_until) return {fresh_until, ScopeRefusal::VerificationOld};
  return {lease_until, ScopeRefusal::NotControlled};
}

// The first moment on each clock at which the readiness just built stops
// being true by time alone: a live lease's end, its local trust, or the end
// of the verification's freshness.
void note_readiness_lapse(AccountState& account, const Now& now) {
  std::optional<std::uint64_t> unix_at;
  std::optional<std::chrono::nanoseconds> mono_at;
  const auto earlier_unix = [&](std::uint64_t at) { unix_at = std::min(unix_at.value_or(at), at); };
  for (const auto& [rig_id, live] : account.live_controllers) {
    earlier_unix(lease_end_of(live.lease));
    mono_at = std::min(mono_at.value_or(live.local_deadline), live.local_deadline);
  }
  if (account.verified_context && now.unix && is_verified_context_fresh(*account.verified_context, *now.unix)) {
    earlier_unix(account.verified_context->expires_at - kVerificationLifetimeSeconds + kFreshObservationSeconds + 1);
  }
  account.readiness_lapses_at = unix_at;
  account.readiness_lapses_mono = mono_at;
}

}  // namespace

bool is_session_connected(const AccountState& account) {
  return account.client && account.client->is_session_connected();
}

bool is_verified_context_fresh(const VerifiedRigContext& context, std::uint64_t now) {
  if (context.expires_at < kVerificationLifetimeSeconds) return false;
  const std::uint64_t issued = context.expires_at - kVerificationLifetimeSeconds;
  return issued <= now && now - issued <= kFreshObservationSeconds;
}

void refresh_rig_readiness(AccountState& account) {
  const Now now = read_now(account);
  std::erase_if(account.live_controllers, [&](const auto& entry) { return !is_lease_current(entry.second, now); });
  if (!account.shared_status) return;
  const bool connected = is_session_connected(account);
  const std::optional<SharedStatus> copied = account.shared_status->copy();
  const SharedStatus shared = copied.value_or(build_no_profile_account_view());
  const RigIndex index(account, shared);

  std::vector<RigControlReadiness> list;
  std::set<std::string> with_row;
  for (const AccountRigRow& row : shared.account_rig_rows) {
    with_row.insert(row.rig_id);
    const auto live_it = account.live_controllers.find(row.rig_id);
    const LiveController* live = live_it == account.live_controllers.end() ? nullptr : &live_it->second;
    const bool free = !index.is_pending(row.rig_id);
    const bool fresh = fresh_proof_for(account, index, row.rig_id, now) != nullptr;
    bool acquirable = false;
    if (now.unix) {
      const auto found = index.entries.find(row.rig_id);
      const VerifiedRigEntry* entry = found == index.entries.end() ? nullptr : found->second;
      acquirable = entry && entry->generation == row.generation && allows_new_lease(*entry) &&
                   *now.unix >= entry->not_before;
    }
    RigControlReadiness r;
    r.rig_id = row.rig_id;
    r.generation = live ? live->lease.generation : row.generation;
    r.lease_end = live ? lease_end_of(live->lease) : row.lease_end;
    r.controlled = live != nullptr;
    r.can_acquire = acquirable && !live && connected && fresh && free;
    r.can_renew = live && connected && fresh && free;
    r.can_stop = live && free;
    const RigScopeCheck scope = check_rig_scope(account, index, row.rig_id, now);
    r.scope_ready = scope.refusal == ScopeRefusal::None;
    r.scope_refusal = static_cast<std::uint8_t>(scope.refusal);
    if (r.scope_ready) {
      const auto [until, lapse] = readiness_lapse(account, *scope.live, now);
      r.scope_ready_until = until;
      r.scope_refusal = static_cast<std::uint8_t>(lapse);
    }
    list.push_back(std::move(r));
  }
  for (const auto& [rig_id, live] : account.live_controllers) {
    if (with_row.count(rig_id) != 0) continue;
    RigControlReadiness r;
    r.rig_id = rig_id;
    r.generation = live.lease.generation;
    r.lease_end = lease_end_of(live.lease);
    r.controlled = true;
    r.can_stop = !index.is_pending(rig_id);
    // A lease without the verification's row of the rig.
    r.scope_refusal = static_cast<std::uint8_t>(ScopeRefusal::VerificationOld);
    list.push_back(std::move(r));
  }
  std::sort(list.begin(), list.end(),
            [](const RigControlReadiness& a, const RigControlReadiness& b) { return a.rig_id < b.rig_id; });
  note_readiness_lapse(account, now);
  // A broken lock discards the new list.
  account.shared_status->update([&](SharedStatus& s) { s.rig_control_readiness = std::move(list); });
}

bool refresh_lapsed_rig_readiness(AccountState& account) {
  if (!account.readiness_lapses_at && !account.readiness_lapses_mono) return false;
  const Now now = read_now(account);
  const bool lapsed = (account.readiness_lapses_at && (!now.unix || *now.unix >= *account.readiness_lapses_at)) ||
                      (account.readiness_lapses_mono && now.monotonic >= *account.readiness_lapses_mono);
  if (!lapsed) return false;
  refresh_rig_readiness(account);
  return true;
}

ExactRigScope check_exact_rig_scope(AccountState& account, const std::vector<std::string>& rig_ids) {
  const Now now = read_now(account);
  ExactRigScope scope;
  // The lock is held while the open controller operations are consulted.
  const bool taken = account.shared_status->update(
      [&](SharedStatus& shared) { scope = collect_scope(account, RigIndex(account, shared), rig_ids, now); });
  if (!taken) return ExactRigScope{std::nullopt, ScopeRefusal::NoSession, {}};
  return scope;
}

std::optional<std::vector<RigScope>> collect_exact_rig_scope(AccountState& account,
                                                             const std::vector<std::string>& rig_ids) {
  return check_exact_rig_scope(account, rig_ids).scope;
}

ControllerReadiness describe_controller_readiness(const AccountState& account,
                                                  const std::vector<std::string>& rig_ids) {
  const Now now = read_now(account);
  if (!now.unix) return std::string("The local clock needs attention.");
  for (const std::string& rig_id : rig_ids) {
    const auto live = account.live_controllers.find(rig_id);
    if (live == account.live_controllers.end()) {
      return std::string("Take control of the selected rigs before automatic pricing resumes.");
    }
    const LiveController& controller = live->second;
    if (!is_lease_current(controller, now)) {
      return std::string("Controller access expired. Verify and take control of the rigs again.");
    }
    const bool monotonic_close = controller.local_deadline - now.monotonic <= kRenewalMargin;
    const bool wall_close =
        lease_end_of(controller.lease) - *now.unix <= static_cast<std::uint64_t>(kRenewalMargin.count());
    if (monotonic_close || wall_close) return RenewalNeeded{rig_id, controller.lease.generation};
  }
  return std::monostate{};
}

void reset_account_session_state(AccountState& account) {
  account.verified_context.reset();
  account.live_controllers.clear();
  account.stale_rig_ids.clear();
  account.readiness_lapses_at.reset();
  account.readiness_lapses_mono.reset();
  account.rig_series = {};
  account.shared_status->update([](SharedStatus& s) { s.rig_control_readiness.clear(); });
}

}  // namespace bw
