#pragma once
// The worker's client of the maker's service for one account session: the
// premium scope, signed pricing operations and their recovery, owner
// economics, and the re-check of a stored pricing reply. Each exchange runs
// in the signed exchange frame; the request is only borrowed, so a request
// whose outcome is unknown can be sent again with identical bytes.

#include <atomic>
#include <memory>
#include <string>

#include "app/common/signed_exchange.h"
#include "client/service/service_api.h"
#include "core/economics/economics_receipt.h"
#include "core/economics/pending_economics.h"
#include "core/premium/premium_open.h"
#include "core/pricing/pending.h"
#include "core/protocol/installation_signer.h"
#include "core/protocol/trusted_keys.h"
#include "core/protocol/verified_reply.h"

namespace bw {

struct SignedServiceSession {
  std::string session_id;
  std::string account;
  std::uint64_t activation_epoch = 0;
};

class SignedServiceClient {
 public:
  // `signer` is the installation identity the request checks verify
  // against; `economics_issuer` the deployment's issuer text.
  SignedServiceClient(SignedServiceSession session, InstallationSigner signer, std::shared_ptr<ServiceApi> service,
                      const TrustedKeySet& keys, const Clock& clock, std::string economics_issuer);

  const SignedServiceSession& session() const { return session_; }
  // What the controller operations sign and date their requests with.
  const InstallationSigner& signer() const { return signer_; }
  const Clock& clock() const { return clock_; }
  ServiceApi& service() const { return *service_; }
  const TrustedKeySet& trusted_keys() const { return keys_; }
  const std::string& issuer() const { return economics_issuer_; }

  SignedExchangeResult<PremiumReceipt> exchange_premium_open(const PremiumRequest& request);
  SignedExchangeResult<VerifiedPricingReply> exchange_signed_pricing_operation(const Pending& request);
  SignedExchangeResult<VerifiedPricingReply> exchange_pricing_recovery(const Pending& recovery,
                                                                     const Pending& original);
  SignedExchangeResult<VerifiedEconomicsReply> exchange_owner_economics(const PendingEconomics& request);
  // No lock, nothing sent.
  SignedExchangeResult<VerifiedPricingReply> verify_stored_pricing_reply(const Pending& request,
                                                                       std::string_view reply);

  // Once closed, no further exchange that consults the flag is sent.
  void close() { closed_.store(true); }
  bool is_closed() const { return closed_.load(); }
  ExchangeLock& exchange_lock() { return lock_; }

  // The account session's status, under its own lock: only a connected,
  // open session allows rig control and exact scopes.
  void set_session_connected(bool connected) {
    std::lock_guard lock(status_mutex_);
    connected_ = connected;
  }
  bool is_session_connected() const {
    if (is_closed()) return false;
    std::lock_guard lock(status_mutex_);
    return connected_;
  }

 private:
  SignedServiceSession session_;
  InstallationSigner signer_;
  std::shared_ptr<ServiceApi> service_;
  const TrustedKeySet& keys_;
  const Clock& clock_;
  std::string economics_issuer_;
  ExchangeLock lock_;
  std::atomic<bool> closed_{false};
  mutable std::mutex status_mutex_;
  bool connected_ = false;
};

}  // namespace bw
