/*
 * Posts the client's requests to the service as JSON, each to the endpoint of its kind. Requests
 * that arrive as text are passed on unchanged, while those that arrive as records are first
 * written out as a body. Both ways end in post, which adds the address, the current time and the
 * endpoint's size limits. A record that cannot be written, or an operation without an endpoint,
 * gives an invalid-request reply and nothing is sent.
 */
#include "client/service/service_api.h"

#include <optional>
#include <utility>

#include "core/pricing/reply_verification.h"
#include "core/util/byte_text.h"

namespace bw {
namespace {

// The shared answer for requests refused locally, in the same reply type as a transport failure,
// so callers handle both in one place.
ServiceReply invalid_request() { return Err{TransportError::invalid_request()}; }

// The signed request envelope of a pricing record as it is posted: compact
// JSON, no white space, members in the tree's order.
std::optional<std::string> pending_request_json(const Pending& record) {
  // The envelope has to be a JSON object; a record holding anything else is refused before the
  // writer runs.
  if (!record.request.is_object()) return std::nullopt;
  auto text = pending_request_body(record);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

}  // namespace

HttpServiceEndpoint::HttpServiceEndpoint(std::string service_origin, HttpAgent agent,
                                         std::shared_ptr<const Clock> clock)
    : origin_(std::move(service_origin)), agent_(std::move(agent)), clock_(std::move(clock)) {
  // A null clock selects the system clock, so post can use clock_ without a test.
  if (!clock_) clock_ = std::make_shared<const SystemClock>();
}

// Both limits come from the endpoint entry, so a new kind of request sets its sizes there and not
// here. The clock is read anew for each call.
ServiceReply HttpServiceEndpoint::post(const ServiceEndpoint& endpoint, std::string_view body) {
  const std::string address = service_endpoint_address(origin_, endpoint);
  const std::uint64_t now = clock_->now_unix_seconds();
  return post_service_json(agent_, address, body, now, endpoint.request_limit,
                           endpoint.reply_limit);
}

// The base answer, for an implementation without a session start of its own; HttpServiceEndpoint
// posts the request instead.
ServiceReply ServiceApi::post_session_start(std::string_view) { return invalid_request(); }

ServiceReply HttpServiceEndpoint::post_session_start(std::string_view request) {
  return post(kSessionStartEndpoint, request);
}

ServiceReply HttpServiceEndpoint::post_session_checkin(const CheckinRequest& request) {
  auto body = write_checkin_request(request);
  if (!body.ok()) return invalid_request();
  return post(kSessionCheckinEndpoint, *body);
}

ServiceReply HttpServiceEndpoint::post_context_challenge(std::string_view request) {
  return post(kContextChallengeEndpoint, request);
}

ServiceReply HttpServiceEndpoint::post_context_collect(std::string_view request) {
  return post(kContextCollectEndpoint, request);
}

ServiceReply HttpServiceEndpoint::post_context_status(std::string_view request) {
  return post(kContextStatusEndpoint, request);
}

ServiceReply HttpServiceEndpoint::post_provider_challenge(std::string_view request) {
  return post(kProviderChallengeEndpoint, request);
}

ServiceReply HttpServiceEndpoint::post_provider_prove(std::string_view request) {
  return post(kProviderProveEndpoint, request);
}

// The operation only selects the endpoint and is not compared with the request text, so the caller
// must pass the one the text was written for.
ServiceReply HttpServiceEndpoint::post_controller_lease(std::string_view request,
                                                        LeaseOperation operation) {
  const auto endpoint = controller_lease_endpoint(operation);
  if (!endpoint) return invalid_request();
  return post(*endpoint, request);
}

ServiceReply HttpServiceEndpoint::post_controller_release(std::string_view request) {
  return post(kControllerReleaseEndpoint, request);
}

ServiceReply HttpServiceEndpoint::post_controller_reconcile(std::string_view request) {
  return post(kControllerReconcileEndpoint, request);
}

ServiceReply HttpServiceEndpoint::post_pricing_operation(const Pending& record) {
  // The path first: an unknown operation writes nothing.
  const auto endpoint = pricing_endpoint(pending_operation(record));
  if (!endpoint) return invalid_request();
  // Path and body are taken from the same record, so the caller cannot pair an operation with
  // another record's request.
  auto body = pending_request_json(record);
  if (!body) return invalid_request();
  return post(*endpoint, *body);
}

// As with pricing, the endpoint is looked up first, and an operation that has none is refused
// before a body is built.
ServiceReply HttpServiceEndpoint::post_economics(const PendingEconomics& record) {
  const auto endpoint = economics_endpoint(pending_economics_operation(record));
  if (!endpoint) return invalid_request();
  auto body = pending_economics_request_bytes(record);
  if (!body.ok()) return invalid_request();
  return post(*endpoint, text_of_bytes(*body));
}

// The endpoint is fixed here, so the only local refusal is a record whose request bytes cannot be
// produced.
ServiceReply HttpServiceEndpoint::post_premium_open(const PendingOpenPremium& record) {
  auto body = premium_request_bytes(record);
  if (!body) return invalid_request();
  return post(kPremiumOpenEndpoint, text_of_bytes(*body));
}

}  // namespace bw
