// The step that fetches the signed rig names of the scope and shows them for
// the owner's confirmation while they are current.

#include <algorithm>
#include <optional>

#include "app/account/preparation/preparation_flow.h"
#include "app/account/preparation/preparation_flow_support.h"

namespace bw {

using preparation_steps::identity_of;
using preparation_steps::notice;
using preparation_steps::rig_ids_of;
using preparation_steps::S;
using preparation_steps::set_text;
using preparation_steps::Tag;

// Each call either keeps showing names already fetched for this scope, or asks for a signed
// verification and stores it as the receipt that later calls compare against.
void PreparationFlow::names_step(const PreparationEnvironment& env) {
  std::optional<std::uint64_t> now = env.clock->unix_seconds();
  // Expiry can't be judged without wall time, so the step stops. The retry_blocked flag also keeps
  // renew_enabled_rig_scope and verification_check_due from starting work.
  if (!now) {
    state_.retry_blocked = true;
    return stage(env, S::Stopped, std::nullopt, notice(Tag::NeedsAttention));
  }
  // A receipt counts only for the same sequence, digest and rig list. The strict expiry test keeps
  // the unsigned subtraction below from wrapping: a receipt expiring at 1000 leaves 60 seconds at
  // 940 and is no longer current at 1000.
  if (receipt_ && receipt_->sequence == state_.sequence && receipt_->scope_digest == state_.scope_digest &&
      receipt_->expires_at > *now && rig_ids_of(receipt_->verification) == state_.scope_rig_ids) {
    // The owner still has time to confirm these names.
    deadline_after(env, std::max<std::uint64_t>(receipt_->expires_at - *now, 1));
    return publish(env);
  }
  if (receipt_) {
    clear_preparation_state(env);
    set_text(env, std::string(kPreviousNamesExpiredText));
  }
  if (!env.account.account_ready()) {
    state_.retry_blocked = true;
    stage(env, S::Stopped, std::nullopt, notice(Tag::NeedsAttention));
    return set_text(env, std::string(kReconnectBeforeNamesText));
  }
  const PreparationVerification verification = env.steps->verify(false, state_.scope_rig_ids);
  if (!verification.verified) {
    retry_after(env, verification);
    return publish(env);
  }
  // The request may have taken a while, so expiry is judged by a fresh reading, not the one from
  // before it.
  now = env.clock->unix_seconds();
  if (!now) {
    clear_preparation_state(env);
    state_.retry_blocked = true;
    return stage(env, S::Stopped, std::nullopt, notice(Tag::NeedsAttention));
  }
  const VerifiedRigContext& signed_rigs = *verification.verified;
  const std::optional<AccountIdentity> identity = env.account.identity();
  // The identity is read after the request too, so an answer signed for another account than the
  // one held now is refused, as is one covering other rigs.
  if (signed_rigs.expires_at <= *now || rig_ids_of(signed_rigs) != state_.scope_rig_ids ||
      identity != identity_of(signed_rigs)) {
    clear_preparation_state(env);
    state_.retry_blocked = true;
    stage(env, S::Stopped, std::nullopt, notice(Tag::NeedsAttention));
    return set_text(env, std::string(kNamesMismatchText));
  }
  // Storing the receipt lets the next call for this scope return early without a second request.
  receipt_ = RigNameReceipt{*state_.sequence, state_.scope_digest, signed_rigs.expires_at, signed_rigs,
                            verification.names};
  // The window offers the owner's consent only while the names await it.
  env.shared->update([](SharedStatus& s) { s.awaiting_confirmation = true; });
  deadline_after(env, std::max<std::uint64_t>(signed_rigs.expires_at - *now, 1));
  stage(env, S::ConfirmNames, std::nullopt, notice(Tag::NeedsConfirmation, state_.scope_rig_ids));
  set_text(env, std::string(kReviewNamesText));
}

}  // namespace bw
