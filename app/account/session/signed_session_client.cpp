#include "app/account/session/signed_session_client.h"

#include <optional>
#include <string>

namespace bw {

void SignedSessionClients::drop(AccountState& state) {
  if (state.client) state.client->close();
  state.client.reset();
  keys_.reset();  // after the client that borrows them
}

void SignedSessionClients::sync(AccountState& state, const CheckinClient* checkin) {
  if (checkin == nullptr || !service_ || state.clock == nullptr || !state.shared_status) {
    drop(state);
    return;
  }
  const std::optional<SharedStatus> shared = state.shared_status->copy();
  if (!shared || !shared->account_session || shared->account_label.empty()) {
    drop(state);
    return;
  }
  const SignedServiceSession wanted{checkin->signer.session_id(), shared->account_label,
                                    checkin->signer.activation_epoch()};
  const bool same = state.client && state.client->session().session_id == wanted.session_id &&
                    state.client->session().activation_epoch == wanted.activation_epoch &&
                    state.client->session().account == wanted.account && !state.client->is_closed();
  if (!same) {
    drop(state);
    keys_ = std::make_unique<TrustedKeySet>(checkin->service_keys);
    state.client = std::make_unique<SignedServiceClient>(wanted, checkin->signer, service_, *keys_, *state.clock,
                                                         checkin->issuer);
  }
  // Only a verified check-in lets the session act.
  state.client->set_session_connected(shared->account_verified);
}

}  // namespace bw
