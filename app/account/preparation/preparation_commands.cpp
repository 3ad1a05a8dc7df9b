// The owner's commands to the preparation: start a scope, confirm its signed
// names, cancel, close the confirmation, and the stops other account actions
// ask for.

#include <optional>
#include <utility>

#include "app/account/preparation/preparation_flow.h"
#include "app/account/preparation/preparation_flow_support.h"
#include "app/account/preparation/preparation_scope.h"
#include "app/account/preparation/renewal_confirmation.h"

namespace bw {

using preparation_steps::identity_of;
using preparation_steps::notice;
using preparation_steps::rig_ids_of;
using preparation_steps::S;
using preparation_steps::set_text;
using preparation_steps::Tag;

void PreparationFlow::start(const PreparationEnvironment& env, const std::vector<std::string>& rig_ids) {
  auto scope = normalize_rig_id_list(rig_ids);
  if (!scope) {
    begin(env, {}, S::Stopped);
    state_.retry_blocked = true;
    state_.notice = notice(Tag::NeedsAttention);
    publish(env);
    set_text(env, std::string(kInvalidScopeText));
    return;
  }
  if (is_active_stage(state_.stage) && is_same_rig_id_list(*scope, state_.scope_rig_ids)) {
    set_text(env, std::string(kSameScopeText));
    return;
  }
  begin(env, std::move(*scope), S::ProveOwnership);

  const PreparationCredentials credentials = env.account.credentials();
  if (credentials != PreparationCredentials::Present) {
    state_.retry_blocked = true;
    const bool missing = credentials == PreparationCredentials::NotConfigured;
    stage(env, missing ? S::Blocked : S::Stopped, std::nullopt,
          notice(missing ? Tag::CredentialsMissing : Tag::NeedsAttention));
    set_text(env, std::string(missing ? kPrepareCredentialsMissingText : kPrepareCredentialsBrokenText));
    return;
  }

  // An earlier confirmation, or a renewal confirmed for an enabled scope,
  // never stands in for the owner's: every preparation shows the signed
  // names of exactly these rigs and waits for their confirmation.
  require_fresh_confirmation(env, state_.scope_rig_ids, kCheckingNamesText);
}

void PreparationFlow::confirm(const PreparationEnvironment& env, const account_command::ConfirmRigNames& command) {
  // A confirmation of another preparation or scope is ignored silently.
  if (state_.stage != S::ConfirmNames || state_.sequence != command.preparation_sequence ||
      command.scope_digest != state_.scope_digest) {
    return;
  }
  if (!command.confirmed) return set_text(env, std::string(kConfirmEveryRigText));
  const std::optional<std::uint64_t> now = env.clock->unix_seconds();
  if (!now) {
    state_.retry_blocked = true;
    return stage(env, S::Stopped, std::nullopt, notice(Tag::NeedsAttention));
  }
  if (!receipt_) {
    state_.deadline = env.clock->monotonic();
    publish(env);
    return set_text(env, std::string(kNamesNoLongerCurrentText));
  }
  const RigNameReceipt receipt = *receipt_;
  const std::optional<AccountIdentity> identity = env.account.identity();
  if (receipt.sequence != command.preparation_sequence || receipt.scope_digest != command.scope_digest ||
      *now >= receipt.expires_at || rig_ids_of(receipt.verification) != state_.scope_rig_ids ||
      identity != identity_of(receipt.verification)) {
    return require_fresh_confirmation(env, state_.scope_rig_ids, kNamesExpiredOrChangedText);
  }
  const VerifiedRigContext* current = env.account.current_verification();
  if (current != nullptr &&
      (*now >= current->expires_at || !same_rig_verification(*current, receipt.verification) ||
       rig_ids_of(*current) != state_.scope_rig_ids || identity_of(*current) != identity_of(receipt.verification))) {
    return require_fresh_confirmation(env, state_.scope_rig_ids, kConfirmedIdentityChangedText);
  }
  confirmed_scope_ = receipt.verification;
  confirmed_names_ = receipt.names;
  verified_rigs_ = receipt.verification;
  state_.verified_rigs = true;
  state_.retry_blocked = false;
  state_.confirmation_outstanding = false;
  state_.accepted_receipt_id.reset();
  state_.confirmation_request_text.reset();
  state_.confirmed_rig_ids = state_.scope_rig_ids;
  state_.deadline = env.clock->monotonic();
  receipt_.reset();
  env.shared->update([](SharedStatus& s) { s.awaiting_confirmation = false; });
  stage(env, S::ProveOwnership);
  set_text(env, std::string(kNamesConfirmedText));
}

void PreparationFlow::cancel(const PreparationEnvironment& env, std::uint64_t sequence) {
  if (!cancel_pricing_preparation(state_, sequence)) return;
  clear_preparation_state(env);
  publish(env);
  set_text(env, kPreparationCancelledText);
}

void PreparationFlow::abandon_for_action(const PreparationEnvironment& env) {
  if (!is_active_stage(state_.stage)) return;
  clear_preparation_state(env);
  state_.retry_blocked = true;
  stage(env, S::Blocked);
}

void PreparationFlow::stop_for_fresh_confirmation(const PreparationEnvironment& env) {
  if (!is_active_stage(state_.stage)) return;
  clear_preparation_state(env);
  state_.retry_blocked = true;
  stage(env, S::Blocked, std::nullopt, notice(Tag::NeedsConfirmation, state_.scope_rig_ids));
}

void PreparationFlow::close_confirmation(const PreparationEnvironment& env) {
  clear_preparation_state(env);
  env.account.drop_verification();
  state_.confirmation_outstanding = false;
  state_.accepted_receipt_id.reset();
  state_.confirmation_request_text.reset();
  if (is_active_stage(state_.stage)) stage(env, S::Cancelled);
  set_text(env, std::string(kConfirmationClosedText));
}

}  // namespace bw
