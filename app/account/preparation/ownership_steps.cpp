// The steps that prove ownership of the confirmed scope: an earlier provider
// read settled first, the verification renewed when it ages, and a failed
// verification's wait.

#include <algorithm>
#include <optional>
#include <utility>

#include "app/account/preparation/preparation_flow.h"
#include "app/account/preparation/preparation_flow_support.h"
#include "app/account/preparation/preparation_scope.h"
#include "app/account/preparation/renewal_confirmation.h"
#include "app/account/controller/rig_readiness.h"

namespace bw {

using preparation_steps::identity_of;
using preparation_steps::kIssueAgeSeconds;
using preparation_steps::kStepSeconds;
using preparation_steps::kStrictIssueAgeSeconds;
using preparation_steps::lists_rig;
using preparation_steps::nanoseconds;
using preparation_steps::notice;
using preparation_steps::rig_ids_of;
using preparation_steps::S;
using preparation_steps::set_text;
using preparation_steps::Tag;

namespace {

// A renewed verification still names the same account and exactly the
// same rigs under the same names as the one the owner confirmed.
bool renewal_matches(const VerifiedRigContext& confirmed, const std::vector<RigEvidenceEntry>& confirmed_names,
                     const PreparationVerification& renewed, const std::vector<std::string>& rig_ids) {
  if (!renewed.verified) return false;
  const VerifiedRigContext& fresh = *renewed.verified;
  if (identity_of(fresh) != identity_of(confirmed) || fresh.provider_userid != confirmed.provider_userid) return false;
  if (rig_ids_of(fresh) != rig_ids) return false;
  for (const RigEvidenceEntry& name : renewed.names) {
    const auto known = std::find_if(confirmed_names.begin(), confirmed_names.end(),
                                    [&](const RigEvidenceEntry& c) { return c.rig_id == name.rig_id; });
    if (known == confirmed_names.end() || known->name != name.name) return false;
  }
  return true;
}

}  // namespace

void PreparationFlow::retry_after(const PreparationEnvironment& env, const PreparationVerification& failed) {
  if (failed.stopped_quietly) return;
  // The verification's own sentence names its wait.
  say_wait();
  const nanoseconds now = env.clock->monotonic();
  if (!defer_verification_retry(state_, failed.failure_kind, failed.retry_seconds, now)) {
    schedule_verification_recheck(state_, failed.failure_kind, failed.retry_seconds, now);
  }
}

bool PreparationFlow::advance(const PreparationEnvironment& env, const std::vector<std::string>& rig_ids,
                              const std::atomic<bool>& stop, bool strict) {
  if (stop.load()) return false;
  // An earlier provider read still pending is settled before anything else.
  const std::optional<bool> pending = env.steps->pending_read();
  if (!pending) {
    state_.retry_blocked = true;
    stage(env, S::Stopped, std::nullopt, notice(Tag::NeedsAttention));
    return false;
  }
  if (*pending) {
    if (state_.snapshot_scan_failed || state_.deadline > env.clock->monotonic()) return false;
    stage(env, S::RefreshListings);
    const PreparationScan checked = env.steps->check_pending_read();
    if (checked.result == 1) {
      state_.retry_blocked = false;
      state_.snapshot_scan_failed = false;
      state_.deadline = env.clock->monotonic();
      stage(env, S::ProveOwnership);
    } else if (checked.result == 2 || checked.result == 3) {
      deadline_after(env, std::max<std::uint64_t>(checked.seconds, 1));
      say_wait();
      stage(env, S::Waiting);
    } else {
      state_.retry_blocked = true;
      state_.snapshot_scan_failed = true;
      stage(env, S::Stopped, std::nullopt, notice(Tag::NeedsAttention));
    }
    return false;
  }
  // A cancelled preparation only settles an earlier read.
  if (state_.stage == S::Cancelled) return false;
  state_.confirmed_rig_ids = rig_ids;
  if (state_.confirmed_rig_ids.empty()) {
    state_.renewal_in_progress = false;
    state_.accepted_receipt_id.reset();
    state_.confirmation_request_text.reset();
    return false;
  }
  if (state_.retry_blocked) return false;
  if (state_.deadline > env.clock->monotonic()) {
    return !state_.confirmation_outstanding && env.account.session_fresh(state_.confirmed_rig_ids) &&
           env.account.leases_current(state_.confirmed_rig_ids);
  }
  if (verified_rigs_) return advance_verified(env, strict);

  if (state_.renewal_in_progress) {
    deadline_after(env, kStepSeconds);
    if (!env.account.account_ready()) {
      stage(env, S::Waiting);
      return false;
    }
    const PreparationVerification renewed = env.steps->verify(true, state_.confirmed_rig_ids);
    if (!renewed.verified) {
      retry_after(env, renewed);
      return false;
    }
    const std::optional<AccountIdentity> identity = env.account.identity();
    const std::optional<std::string> session = env.account.session_id();
    const std::optional<std::string> receipt = receipt_id_of(*renewed.verified);
    if (identity != identity_of(*renewed.verified) || rig_ids_of(*renewed.verified) != state_.confirmed_rig_ids ||
        session != renewed.verified->session_id || !receipt) {
      require_fresh_confirmation_or_block(env, state_.confirmed_rig_ids, kRenewedScopeChangedText);
      return false;
    }
    // The renewal adopts the fresh signed verification of the saved scope;
    // the next step confirms it before any control runs on it.
    verified_rigs_ = renewed.verified;
    confirmed_names_ = renewed.names;
    state_.verified_rigs = true;
    state_.confirmation_outstanding = true;
    state_.accepted_receipt_id = receipt;
    state_.confirmation_request_text.reset();
    state_.deadline = env.clock->monotonic();
    set_text(env, std::string(kRenewalConfirmingText));
    return false;
  }
  require_fresh_confirmation(env, state_.confirmed_rig_ids, kCheckingNamesText);
  return false;
}

bool PreparationFlow::advance_verified(const PreparationEnvironment& env, bool strict) {
  if (!env.account.account_ready()) {
    stage(env, S::Stopped, std::nullopt, notice(Tag::NeedsAttention));
    deadline_after(env, kStepSeconds);
    return false;
  }
  const std::optional<AccountIdentity> identity = env.account.identity();
  if (identity != identity_of(*verified_rigs_)) {
    require_fresh_confirmation_or_block(env, state_.confirmed_rig_ids, kSessionChangedText);
    return false;
  }
  if (state_.confirmed_rig_ids.empty()) return true;
  // Duplicates collapse before the rigs are compared with the verified ones.
  const std::optional<std::vector<std::string>> normalized = normalize_rig_id_list(state_.confirmed_rig_ids);
  if (!normalized || !std::all_of(normalized->begin(), normalized->end(),
                                  [&](const std::string& id) { return lists_rig(*verified_rigs_, id); })) {
    require_fresh_confirmation_or_block(env, state_.confirmed_rig_ids, kScopeChangedText);
    return false;
  }
  std::vector<std::string> rigs = *normalized;
  state_.confirmed_rig_ids = rigs;

  if (state_.confirmation_outstanding) {
    confirm_renewal(env, std::move(rigs));
    return false;
  }

  // An earlier controller request on one of these rigs is settled first.
  const SharedStatus shared = env.shared->copy().value_or(SharedStatus{});
  for (const SavedControllerOperation& operation : shared.saved_controller_operations) {
    if (std::find(rigs.begin(), rigs.end(), operation.rig_id) == rigs.end()) continue;
    stage(env, S::CheckPendingControl, operation.rig_id);
    deadline_after(env, kStepSeconds);
    // A request the check settled holds nothing back: the next step runs at
    // once, as after a lease taken or renewed. One still open is checked
    // again after the step's wait.
    if (!env.steps->check_pending(operation)) state_.deadline = env.clock->monotonic();
    return false;
  }

  const VerifiedRigContext* current = env.account.current_verification();
  const std::optional<std::uint64_t> now = env.clock->unix_seconds();
  const std::uint64_t age_limit = strict ? kStrictIssueAgeSeconds : kIssueAgeSeconds;
  const bool fresh =
      current != nullptr && now && current->expires_at >= kVerificationLifetimeSeconds &&
      current->expires_at - kVerificationLifetimeSeconds <= *now &&
      *now - (current->expires_at - kVerificationLifetimeSeconds) <= age_limit &&
      same_rig_verification(*current, *verified_rigs_) &&
      std::none_of(rigs.begin(), rigs.end(), [&](const std::string& id) { return env.account.released(id); });
  if (fresh) return advance_controllers(env, rigs);

  stage(env, S::ProveOwnership);
  deadline_after(env, kStepSeconds);
  const PreparationVerification renewed = env.steps->verify(true, rigs);
  if (!renewed.verified) {
    retry_after(env, renewed);
    return false;
  }
  const std::optional<std::string> receipt = receipt_id_of(*renewed.verified);
  if (!receipt || !renewal_matches(*verified_rigs_, confirmed_names_, renewed, rigs)) {
    require_fresh_confirmation_or_block(env, std::move(rigs), kIdentityChangedUpdatedText);
    return false;
  }
  verified_rigs_ = renewed.verified;
  state_.confirmation_outstanding = true;
  state_.accepted_receipt_id = receipt;
  state_.confirmation_request_text.reset();
  state_.deadline = env.clock->monotonic();
  set_text(env, std::string(kRenewingVerificationText));
  return false;
}

}  // namespace bw
