#include "app/account/session/session_client.h"

#include <utility>

namespace bw {

std::uint8_t session_status_of(const SignedExchangeError& error) {
  switch (error.kind) {
    case SignedExchangeErrorKind::Transport:
      return static_cast<std::uint8_t>(error.transport.kind);
    case SignedExchangeErrorKind::InvalidSignedReply:
      return 5;
    case SignedExchangeErrorKind::InvalidLocalState:
      return 6;
    case SignedExchangeErrorKind::Busy:
      return 7;
    case SignedExchangeErrorKind::Stopped:
      return 8;
  }
  return 6;
}

bool is_valid_capability_set(const std::vector<std::string>& capabilities) {
  if (capabilities.empty() || capabilities.size() > kMaxSessionCapabilities) return false;
  for (const std::string& text : capabilities) {
    if (text.empty() || text.size() > kMaxSessionCapabilityBytes) return false;
    for (const char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
  }
  return true;
}

SessionCheckinClient::SessionCheckinClient(InstallationSigner signer, std::vector<std::string> capabilities,
                                           TrustedKeySet keys, std::string issuer, ServiceApi& service)
    : client_{std::move(signer), std::move(capabilities), std::move(keys), std::move(issuer), {}},
      service_(service) {}

SignedExchangeResult<VerifiedCheckinReply> SessionCheckinClient::check_in(
    const std::atomic<bool>& closed, const Clock& clock, RandomSource& random,
    const std::optional<MarketDemandIntent>& demand) {
  {
    auto taken = client_.lock.try_take();
    if (!taken) return Err{SignedExchangeError{SignedExchangeErrorKind::Busy}};
    ExchangeLock::Held held(*taken);
    // The mark first: a lock found broken once answers Stopped from then on.
    if (recheck_.load()) return Err{SignedExchangeError{SignedExchangeErrorKind::Stopped}};
    if (client_.lock.broken()) {
      recheck_.store(true);
      return Err{SignedExchangeError{SignedExchangeErrorKind::InvalidLocalState}};
    }
  }
  // Only the worker thread uses the client, so nothing can take the lock
  // between the check above and the exchange.
  set_status({kSessionCheckinRunning, std::nullopt});
  auto result = run_session_checkin(client_, service_, closed, clock, random, demand);
  if (client_.lock.broken()) recheck_.store(true);
  if (recheck_.load()) {
    set_status({kSessionNeedsRecheck, std::nullopt});
    return Err{SignedExchangeError{SignedExchangeErrorKind::Stopped}};
  }
  if (result) {
    set_status({kSessionCheckedIn, std::nullopt});
  } else {
    set_status({session_status_of(result.error()), result.error()});
  }
  return result;
}

SessionStatusRecord SessionCheckinClient::read_status() const {
  if (recheck_.load()) return {kSessionNeedsRecheck, std::nullopt};
  std::lock_guard lock(status_mutex_);
  if (status_poisoned_) return {6, std::nullopt};
  return status_;
}

void SessionCheckinClient::set_status(SessionStatusRecord record) {
  std::lock_guard lock(status_mutex_);
  if (status_poisoned_) return;
  status_ = std::move(record);
}

SignedExchangeResult<std::unique_ptr<SessionCheckinClient>> create_checkin_client(
    InstallationSigner signer, std::vector<std::string> capabilities, TrustedKeySet keys, std::string issuer,
    ServiceApi& service) {
  if (!is_valid_capability_set(capabilities)) {
    return Err{SignedExchangeError{SignedExchangeErrorKind::InvalidLocalState}};
  }
  return std::make_unique<SessionCheckinClient>(std::move(signer), std::move(capabilities), std::move(keys),
                                                std::move(issuer), service);
}

}  // namespace bw
