#include "app/common/signed_service_client.h"

#include <utility>

#include "core/dispatch/recovery_dispatch.h"
#include "core/dispatch/reply_dispatch.h"

namespace bw {

SignedServiceClient::SignedServiceClient(SignedServiceSession session, InstallationSigner signer,
                                         std::shared_ptr<ServiceApi> service, const TrustedKeySet& keys,
                                         const Clock& clock, std::string economics_issuer)
    : session_(std::move(session)),
      signer_(std::move(signer)),
      service_(std::move(service)),
      keys_(keys),
      clock_(clock),
      economics_issuer_(std::move(economics_issuer)) {}

SignedExchangeResult<PremiumReceipt> SignedServiceClient::exchange_premium_open(const PremiumRequest& request) {
  return run_signed_exchange<PremiumReceipt>(
      lock_, closed_, clock_, ExchangeRules{},
      [&](std::uint64_t now) { return check_premium_request(request, signer_, now); },
      [&] { return service_->post_premium_open(request.pending); },
      [&](std::string_view reply, std::uint64_t now) -> std::optional<PremiumReceipt> {
        auto receipt = verify_premium_receipt(request, reply, keys_, now);
        if (!receipt) return std::nullopt;
        return std::move(*receipt);
      });
}

SignedExchangeResult<VerifiedPricingReply> SignedServiceClient::exchange_signed_pricing_operation(
    const Pending& request) {
  return run_signed_exchange<VerifiedPricingReply>(
      lock_, closed_, clock_, ExchangeRules{},
      [&](std::uint64_t now) { return check_pending_freshness(request, signer_, now); },
      [&] { return service_->post_pricing_operation(request); },
      [&](std::string_view reply, std::uint64_t now) -> std::optional<VerifiedPricingReply> {
        auto verified = verify_pricing_reply_for_recovery(request, reply, keys_, now);
        if (!verified) return std::nullopt;
        return std::move(*verified);
      });
}

// Sent even on a closed client and verified without a time, but bounded
// like every other signed reply: an unbounded reply would be parsed from
// outside input of any size.
SignedExchangeResult<VerifiedPricingReply> SignedServiceClient::exchange_pricing_recovery(const Pending& recovery,
                                                                                        const Pending& original) {
  ExchangeRules rules;
  rules.consult_closed = false;
  rules.broken_is_busy = true;
  rules.verify_at_time = false;
  return run_signed_exchange<VerifiedPricingReply>(
      lock_, closed_, clock_, rules,
      [&](std::uint64_t now) {
        return matches_recovery_of(recovery, original) &&
               (check_pending_freshness(recovery, signer_, now) ||
                check_pending_recovery(recovery, signer_, now, original));
      },
      [&] { return service_->post_pricing_operation(recovery); },
      [&](std::string_view reply, std::uint64_t) -> std::optional<VerifiedPricingReply> {
        auto verified = verify_recovery_reply(recovery, original, reply, keys_);
        if (!verified) return std::nullopt;
        return std::move(*verified);
      });
}

SignedExchangeResult<VerifiedEconomicsReply> SignedServiceClient::exchange_owner_economics(
    const PendingEconomics& request) {
  return run_signed_exchange<VerifiedEconomicsReply>(
      lock_, closed_, clock_, ExchangeRules{},
      [&](std::uint64_t now) { return is_pending_economics_sendable(request, signer_, now); },
      [&] { return service_->post_economics(request); },
      [&](std::string_view reply, std::uint64_t now) -> std::optional<VerifiedEconomicsReply> {
        auto verified = verify_economics_reply(request, reply, keys_, economics_issuer_, now);
        if (!verified) return std::nullopt;
        return std::move(*verified);
      });
}

SignedExchangeResult<VerifiedPricingReply> SignedServiceClient::verify_stored_pricing_reply(const Pending& request,
                                                                                          std::string_view reply) {
  const std::optional<std::uint64_t> now = clock_.unix_seconds();
  if (!now) return Err{SignedExchangeError{SignedExchangeErrorKind::InvalidLocalState}};
  auto verified = verify_pricing_reply_for_recovery(request, reply, keys_, *now);
  if (!verified) return Err{SignedExchangeError{SignedExchangeErrorKind::InvalidSignedReply}};
  return std::move(*verified);
}

}  // namespace bw
