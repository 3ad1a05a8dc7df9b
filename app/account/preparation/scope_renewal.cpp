// The renewal of an enabled scope: after a restart, the confirmation round
// of an accepted renewal, and the periodic re-check of a prepared scope.

#include <string>
#include <utility>

#include "app/account/preparation/preparation_flow.h"
#include "app/account/preparation/preparation_flow_support.h"
#include "app/account/preparation/preparation_scope.h"
#include "app/account/preparation/renewal_confirmation.h"

namespace bw {

using preparation_steps::kRecheckSeconds;
using preparation_steps::kStepSeconds;
using preparation_steps::notice;
using preparation_steps::S;
using preparation_steps::set_text;
using preparation_steps::Tag;

void PreparationFlow::confirm_renewal(const PreparationEnvironment& env, std::vector<std::string> rigs) {
  stage(env, S::ProveOwnership);
  const VerifiedRigContext* current = env.account.current_verification();
  if (!is_verification_still_confirmed(current, state_.accepted_receipt_id, verified_rigs_)) {
    require_fresh_confirmation_or_block(env, std::move(rigs), kIdentityChangedCurrentText);
    return;
  }
  deadline_after(env, kStepSeconds);
  // The signed renewal is the confirmation itself: nothing more is asked
  // of the service. It ends once the renewal still lets this installation
  // control every rig of the scope now (the current verification is the
  // adopted renewal, as checked above).
  if (env.account.allows_control(*current, rigs)) {
    state_.confirmation_outstanding = false;
    state_.confirmation_request_text.reset();
    state_.accepted_receipt_id.reset();
    state_.deadline = env.clock->monotonic();
    // The periodic re-check of the scope follows the confirmed renewal.
    confirmed_scope_ = verified_rigs_;
    return;
  }
  const std::string account = verified_rigs_->account_id;
  env.account.drop_verification();
  require_fresh_confirmation_or_block(env, std::move(rigs), renewal_control_mismatch_text(account));
}

bool PreparationFlow::renew_enabled_rig_scope(const PreparationEnvironment& env,
                                              const std::vector<std::string>& saved_rig_ids) {
  if (verified_rigs_ || is_active_stage(state_.stage) || state_.retry_blocked || saved_rig_ids.empty()) return false;
  if (!env.account.account_ready()) return true;
  auto scope = normalize_rig_id_list(saved_rig_ids);
  if (!scope) {
    begin(env, {}, S::Stopped);
    state_.retry_blocked = true;
    state_.notice = notice(Tag::NeedsAttention);
    publish(env);
    set_text(env, std::string(kSavedScopeInvalidText));
    return true;
  }
  const PreparationCredentials credentials = env.account.credentials();
  if (credentials != PreparationCredentials::Present) {
    const bool missing = credentials == PreparationCredentials::NotConfigured;
    begin(env, std::move(*scope), missing ? S::Blocked : S::Stopped);
    state_.retry_blocked = true;
    state_.confirmed_rig_ids.clear();
    state_.notice = notice(missing ? Tag::CredentialsMissing : Tag::NeedsAttention);
    publish(env);
    set_text(env, std::string(missing ? kRenewCredentialsMissingText : kRenewCredentialsBrokenText));
    return true;
  }
  begin(env, std::move(*scope), S::ProveOwnership);
  state_.renewal_in_progress = true;
  publish(env);
  set_text(env, std::string(kRenewingAfterRestartText));
  return true;
}

bool PreparationFlow::verification_check_due(std::chrono::nanoseconds now) const {
  return !is_active_stage(state_.stage) && !state_.retry_blocked && confirmed_scope_.has_value() &&
         !state_.scope_rig_ids.empty() && now >= state_.deadline;
}

bool PreparationFlow::check_exact_rig_confirmation(const PreparationEnvironment& env,
                                                   const std::vector<std::string>& rig_ids,
                                                   const std::atomic<bool>& stop, bool strict) {
  if (is_active_stage(state_.stage)) return false;
  const bool confirmed = advance(env, rig_ids, stop, strict);
  if (confirmed) state_.confirmed_rig_ids.clear();
  // Whatever the check found, the next one outside the timed stages is not
  // due before the recheck interval (a timed stage keeps its own deadline).
  if (!is_active_stage(state_.stage) && state_.deadline <= env.clock->monotonic()) {
    deadline_after(env, kRecheckSeconds);
  }
  publish(env);
  return confirmed;
}

}  // namespace bw
