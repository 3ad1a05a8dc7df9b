#pragma once
// The signed service client of the account session that the check-in road
// keeps: made for the session the check-in client signs for once a check-in
// has verified the account, disconnected while the account is not verified
// (a failed or retrying check-in), and closed and dropped when the session
// ends or another one replaces it. Review, Apply, the controller and the
// reconciliation all sign and send through it.

#include <memory>

#include "app/account/session/session_checkin.h"
#include "app/worker_state/account_state.h"
#include "client/service/service_api.h"

namespace bw {

class SignedSessionClients {
 public:
  explicit SignedSessionClients(std::shared_ptr<ServiceApi> service) : service_(std::move(service)) {}

  // Brings `state.client` in step with `checkin` (none: no session) and the
  // shared status's signed-in, verified account and its label.
  void sync(AccountState& state, const CheckinClient* checkin);
  // Closes and drops the client.
  void drop(AccountState& state);

 private:
  std::shared_ptr<ServiceApi> service_;
  // The keys the current client verifies with; replaced only with it.
  std::unique_ptr<TrustedKeySet> keys_;
};

}  // namespace bw
