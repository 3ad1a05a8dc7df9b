#include "app/account/session/session_start.h"

#include <atomic>
#include <utility>

#include "app/common/signed_exchange.h"
#include "core/checkin/session_start_reply.h"
#include "core/checkin/session_start_request.h"

namespace bw {
namespace {

SessionStartError start_error_of(const SignedExchangeError& error) {
  using Kind = SessionStartFailure;
  switch (error.kind) {
    case SignedExchangeErrorKind::Transport:
      break;
    case SignedExchangeErrorKind::InvalidSignedReply:
      return {Kind::InvalidReply, std::nullopt};
    case SignedExchangeErrorKind::InvalidLocalState:
    case SignedExchangeErrorKind::Busy:
    case SignedExchangeErrorKind::Stopped:
      return {Kind::InvalidLocalState, std::nullopt};
  }
  const TransportError& transport = error.transport;
  switch (transport.kind) {
    case TransportErrorKind::Unavailable:
      return {Kind::Unavailable, transport.retry_after_seconds > 0
                                     ? std::optional<std::uint64_t>(transport.retry_after_seconds)
                                     : std::nullopt};
    case TransportErrorKind::Denied:
      return {transport.reason == DenialReason::InstallationNotApproved ? Kind::NotApproved : Kind::Denied,
              std::nullopt};
    case TransportErrorKind::InvalidRequest:
      // Refused before sending: the request did not fit, or this service
      // has no sign-in.
      return {Kind::InvalidLocalState, std::nullopt};
    case TransportErrorKind::InvalidResponse:
    case TransportErrorKind::RedirectRejected:
      return {Kind::InvalidReply, std::nullopt};
  }
  return {Kind::InvalidReply, std::nullopt};
}

}  // namespace

Result<StartedAccountSession, SessionStartError> start_account_session(ServiceApi& service,
                                                                       const TrustedKeySet& service_keys,
                                                                       const InstallationIdentity& identity,
                                                                       std::string_view issuer,
                                                                       const Clock& clock,
                                                                       RandomSource& random) {
  // No session exists yet, so nothing else can hold this exchange's lock
  // or close it while it runs.
  ExchangeLock lock;
  const std::atomic<bool> closed{false};
  std::optional<SessionStartRequest> request;
  std::string body;
  const auto check = [&](std::uint64_t now) {
    auto built = build_session_start_request(identity.signing_key.key_pair(), now, random);
    if (!built) return false;
    auto text = write_session_start_request(*built);
    if (!text) return false;
    request = std::move(*built);
    body = std::move(*text);
    return true;
  };
  const auto send = [&] { return service.post_session_start(body); };
  const auto verify = [&](std::string_view reply, std::uint64_t now) -> std::optional<VerifiedSessionStart> {
    auto verified = verify_session_start_reply(reply, *request, service_keys, issuer, now);
    if (!verified) return std::nullopt;
    return std::move(*verified);
  };
  BW_TRY_AS(start_error_of, auto started,
            run_signed_exchange<VerifiedSessionStart>(lock, closed, clock, ExchangeRules{}, check, send, verify));
  return StartedAccountSession{std::move(started.account_id), std::move(started.startup_nonce),
                               std::move(started.session_id), started.activation_epoch};
}

}  // namespace bw
