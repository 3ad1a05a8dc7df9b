/*
 * Runs the keyed pacing pass for its verdict and its locks alone: the hold gate passes both guards
 * on to the caller, the check gate drops them at once, and a wait or error from the pass reaches
 * the caller unchanged.
 */
#include "profile/nonce_store/send_gate.h"

#include "core/util/hex.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/pacing_pass.h"

namespace bw {

ProfileResult<SendGate> hold_keyed_send_gate(NonceStore& store, std::string_view id) {
  if (!is_digest_text(id)) return profile_error(ProfileErrorKind::Binding);
  // Weight 0 asks for no budget, and with no active rule a claimed attempt does not excuse the
  // wait.
  BW_TRY(auto grant, run_keyed_pass(store, PacingRequest{PassKind::HoldGate, 0, ActiveRule::None, std::nullopt}));
  return SendGate{store.k, std::string(id), std::move(grant.locks.store_guard),
                  std::move(grant.locks.key_guard)};
}

ProfileResult<FinishedKeyedAttempt> finish_keyed_attempt(NonceStore& store, std::string_view reservation_id) {
  return hold_keyed_send_gate(store, reservation_id);
}

ProfileStatus check_keyed_send_gate(NonceStore& store) {
  BW_TRY_STATUS(run_keyed_pass(store, PacingRequest{PassKind::CheckGate, 6, ActiveRule::ClaimedProbe, std::nullopt}));
  return Ok<ProfileError>();  // the grant's locks are released here
}

}  // namespace bw
