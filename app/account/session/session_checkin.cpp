#include "app/account/session/session_checkin.h"

namespace bw {

SignedExchangeResult<VerifiedCheckinReply> run_session_checkin(CheckinClient& client, ServiceApi& service,
                                                               const std::atomic<bool>& closed,
                                                               const Clock& clock, RandomSource& random,
                                                               const std::optional<MarketDemandIntent>& demand) {
  std::optional<CheckinRequest> request;
  return run_signed_exchange<VerifiedCheckinReply>(
      client.lock, closed, clock, ExchangeRules{},
      [&](std::uint64_t now) {
        auto built = build_checkin_request(client.signer, client.capabilities, now, demand, random);
        if (!built) return false;
        request = std::move(*built);
        return true;
      },
      [&] { return service.post_session_checkin(*request); },
      [&](std::string_view body, std::uint64_t now) -> std::optional<VerifiedCheckinReply> {
        auto verified =
            verify_checkin_reply(body, *request, client.service_keys, client.capabilities, client.issuer, now);
        if (!verified) return std::nullopt;
        return std::move(*verified);
      });
}

}  // namespace bw
