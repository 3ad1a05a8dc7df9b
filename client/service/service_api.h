#pragma once
// The maker's service as one interface with an operation per kind of signed
// exchange, and its HTTPS implementation. Each operation picks the endpoint,
// takes the exact request bytes from its input, reads the clock and posts;
// it adds no header, signs nothing and reads no reply. Inputs are only read,
// so the caller can post the same bytes again after a failure.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/http/http_agent.h"
#include "client/service/service_endpoints.h"
#include "client/settings/client_settings.h"
#include "client/transport/service_transport.h"
#include "client/transport/transport_error.h"
#include "core/controller/lease_operation.h"
#include "core/economics/pending_economics.h"
#include "core/premium/premium_scope.h"
#include "core/pricing/pending.h"
#include "core/checkin/checkin_request.h"
#include "core/util/clock.h"
#include "core/util/result.h"

namespace bw {

using ServiceReply = Result<ServiceReplyBytes, TransportError>;

// The byte inputs are the finished, signed requests exactly as posted.
class ServiceApi {
 public:
  virtual ~ServiceApi() = default;

  // Signing in; the base answers InvalidRequest, so a service double that
  // has no sign-in refuses it without sending anything.
  virtual ServiceReply post_session_start(std::string_view request);
  virtual ServiceReply post_session_checkin(const CheckinRequest& request) = 0;
  virtual ServiceReply post_context_challenge(std::string_view request) = 0;
  virtual ServiceReply post_context_collect(std::string_view request) = 0;
  virtual ServiceReply post_context_status(std::string_view request) = 0;
  virtual ServiceReply post_provider_challenge(std::string_view request) = 0;
  virtual ServiceReply post_provider_prove(std::string_view request) = 0;
  // Acquire or renew; a release goes through post_controller_release, and a
  // Release given here is refused as InvalidRequest.
  virtual ServiceReply post_controller_lease(std::string_view request,
                                             LeaseOperation operation) = 0;
  virtual ServiceReply post_controller_release(std::string_view request) = 0;
  virtual ServiceReply post_controller_reconcile(std::string_view request) = 0;
  virtual ServiceReply post_pricing_operation(const Pending& record) = 0;
  virtual ServiceReply post_economics(const PendingEconomics& record) = 0;
  virtual ServiceReply post_premium_open(const PendingOpenPremium& record) = 0;

 protected:
  ServiceApi() = default;
  ServiceApi(const ServiceApi&) = default;
  ServiceApi& operator=(const ServiceApi&) = default;
};

// ServiceApi over HTTPS to one service origin. Made once when the profile
// worker is set up and shared (std::shared_ptr) by every holder; calls come
// from one thread at a time, since they share the agent's one connection.
class HttpServiceEndpoint final : public ServiceApi {
 public:
  // `service_origin` must already be normalised (normalize_https_origin), as
  // the parsed settings give it. A null clock means the system's.
  HttpServiceEndpoint(std::string service_origin, HttpAgent agent,
                      std::shared_ptr<const Clock> clock);

  const std::string& service_origin() const noexcept { return origin_; }

  ServiceReply post_session_start(std::string_view request) override;
  ServiceReply post_session_checkin(const CheckinRequest& request) override;
  ServiceReply post_context_challenge(std::string_view request) override;
  ServiceReply post_context_collect(std::string_view request) override;
  ServiceReply post_context_status(std::string_view request) override;
  ServiceReply post_provider_challenge(std::string_view request) override;
  ServiceReply post_provider_prove(std::string_view request) override;
  ServiceReply post_controller_lease(std::string_view request, LeaseOperation operation) override;
  ServiceReply post_controller_release(std::string_view request) override;
  ServiceReply post_controller_reconcile(std::string_view request) override;
  ServiceReply post_pricing_operation(const Pending& record) override;
  ServiceReply post_economics(const PendingEconomics& record) override;
  ServiceReply post_premium_open(const PendingOpenPremium& record) override;

 private:
  ServiceReply post(const ServiceEndpoint& endpoint, std::string_view body);

  std::string origin_;
  HttpAgent agent_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace bw
