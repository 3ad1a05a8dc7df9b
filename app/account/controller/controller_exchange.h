#pragma once
// What every controller exchange does before it signs: it takes the
// client's exchange lock or answers Busy, and a lock a holder left broken
// closes the client for good.

#include "app/account/controller/controller_journal.h"
#include "app/common/signed_exchange.h"
#include "app/common/signed_service_client.h"

namespace bw {

inline Err<ControllerActionError> controller_exchange_error(SignedExchangeErrorKind kind) {
  return Err{ControllerActionError{ControllerActionErrorKind::Exchange, {}, SignedExchangeError{kind}}};
}

// The service could not be reached, or answered without a usable reply.
inline Err<ControllerActionError> controller_transport_error(const TransportError& error) {
  return Err{ControllerActionError{ControllerActionErrorKind::Exchange, {},
                                   SignedExchangeError{SignedExchangeErrorKind::Transport, error}}};
}

// `body` under the lock. `consult_closed`: a closed client answers Stopped
// (a reconciliation only asks, so it goes on).
template <class Body>
auto with_exchange_lock(SignedServiceClient& client, bool consult_closed, Body body) -> decltype(body()) {
  auto taken = client.exchange_lock().try_take();
  if (!taken) return controller_exchange_error(SignedExchangeErrorKind::Busy);
  ExchangeLock::Held held(*taken);
  if (client.exchange_lock().broken()) {
    client.close();
    return controller_exchange_error(SignedExchangeErrorKind::InvalidLocalState);
  }
  if (consult_closed && client.is_closed()) return controller_exchange_error(SignedExchangeErrorKind::Stopped);
  return body();
}

}  // namespace bw
