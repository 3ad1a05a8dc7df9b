/*
 * Sends one JSON POST to a service endpoint and turns the way it ends into either the raw bytes of
 * a 200 reply or one TransportError. post_service_json passes perform_exchange a callback in which
 * judge_head looks at the reply's head and either settles the error or sets the byte limit for the
 * body. That verdict is shared between the callback and the switch on how the exchange ended.
 * There, only a non-200 reply with a complete body goes on to classify_service_error, which weighs
 * status, endpoint path and the service's error code.
 */
#include "client/transport/service_transport.h"

#include <array>
#include <optional>

#include "client/http/http_exchange.h"
#include "client/http/rejection.h"
#include "client/http/retry_after.h"
#include "core/util/byte_text.h"

namespace bw {
namespace {

// The identity request pairs with judge_head, which turns down a reply in another content
// encoding.
constexpr std::array<std::string_view, 4> kServiceHeaders = {
    "Content-Type: application/json",
    "Accept: application/json",
    "Accept-Encoding: identity",
    "Cache-Control: no-store",
};

// On a 503 these codes give a ServiceDisabled denial; with another code, or none, the reply stays
// Unavailable with its retry hint.
constexpr std::array<std::string_view, 5> kDisabledServiceCodes = {
    "rental_service_disabled", "update_service_disabled", "control_service_disabled",
    "update_policy_unconfigured", "update_policy_signing_unconfigured"};

// The path of an absolute address: everything from the first '/' after the
// scheme's "//"; empty when there is none.
std::string_view address_path(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::size_t slash = address.find('/', scheme + 3);
  if (slash == std::string_view::npos) return {};
  return address.substr(slash);
}

std::uint64_t retry_hint(const HttpHead& head, std::uint64_t now) {
  if (!head.retry_after || !is_visible_ascii(*head.retry_after)) return 0;
  return parse_retry_after(*head.retry_after, now);
}

// 503 is left out on purpose: its body may name a disabled service, so it has to be read before
// the reply can be classed.
bool is_unavailable_status(std::uint16_t status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 502) ||
         (status >= 504 && status <= 599);
}

// What the head alone decides. Either an error, or the limit to read with.
struct HeadVerdict {
  // When set, the head has settled the outcome and `limit` is not to be read with.
  std::optional<TransportError> error;
  std::size_t limit = 0;
  // The error for a reply that breaks a rule, kept for use after the head too, when the body runs
  // over its limit.
  TransportError fallback = TransportError::invalid_response();
  bool json = false;
};

HeadVerdict judge_head(const HttpHead& head, bool malformed, std::uint64_t hint,
                       std::size_t reply_limit) {
  HeadVerdict v;
  const std::uint16_t status = head.status;
  // Tested before `malformed`, so a 302 with an unreadable head line is still reported as a
  // redirect.
  if (status >= 300 && status <= 399) {
    v.error = TransportError::redirect_rejected();
    return v;
  }
  if (is_unavailable_status(status)) {
    v.error = TransportError::unavailable(hint);
    return v;
  }
  // A 503 that breaks a rule still says that the service is down, so it keeps its class and hint
  // instead of becoming InvalidResponse.
  v.fallback = status == 503 ? TransportError::unavailable(hint) : TransportError::invalid_response();
  if (malformed) {
    v.error = v.fallback;  // a head line libcurl itself could not read
    return v;
  }
  if (head.content_encoding && !(is_visible_ascii(*head.content_encoding) &&
                                 is_identity_encoding(*head.content_encoding))) {
    v.error = v.fallback;
    return v;
  }
  v.limit = status == 200 ? reply_limit : kServiceRefusalBodyLimit;
  if (head.content_length) {
    const std::optional<std::uint64_t> declared =
        is_visible_ascii(*head.content_length) ? parse_content_length(*head.content_length)
                                               : std::nullopt;
    // An unreadable length counts as too long. A 403 declaring 5000 bytes exceeds the 4096 limit
    // and ends as InvalidResponse; one declaring 4096 is read.
    if (!declared || *declared > v.limit) {
      v.error = v.fallback;
      return v;
    }
  }
  v.json = head.content_type && is_json_content_type(*head.content_type);
  // Only a 200 must be JSON. Another status can still be classed without a body, so there `json`
  // merely decides whether an error code is looked for.
  if (status == 200 && !v.json) v.error = TransportError::invalid_response();
  return v;
}

}  // namespace

HttpAgent build_service_agent(const HttpAgentConfig& trust) {
  HttpAgentConfig config = trust;
  config.timeout_seconds = kDefaultHttpTimeoutSeconds;
  return build_http_agent_with_config(std::move(config));
}

Result<ServiceReplyBytes, TransportError> post_service_json(
    HttpAgent& agent, std::string_view endpoint_address, std::span<const std::uint8_t> body,
    std::uint64_t now_unix_seconds, std::size_t request_limit, std::size_t reply_limit) {
  if (body.size() > request_limit) return Err{TransportError::invalid_request()};

  HttpRequest request;
  request.post = true;
  request.url = endpoint_address;
  request.headers = kServiceHeaders;
  request.body = body;

  HeadVerdict verdict;
  // The callback writes `verdict` by reference, and the switch below relies on it for Stopped and
  // BodyOverLimit.
  const ExchangeResult exchange = perform_exchange(agent, request, [&](const HttpHead& head) {
    verdict = judge_head(head, false, retry_hint(head, now_unix_seconds), reply_limit);
    return BodyPlan{!verdict.error.has_value(), verdict.limit};
  });

  const std::uint64_t hint = retry_hint(exchange.head, now_unix_seconds);
  switch (exchange.end) {
    case ExchangeEnd::NoHead:
      return Err{TransportError::unavailable(0)};
    case ExchangeEnd::MalformedHead:
      // With `malformed` true every path through judge_head sets an error, so the dereference
      // holds.
      return Err{*judge_head(exchange.head, true, hint, reply_limit).error};
    case ExchangeEnd::Stopped:
      return Err{*verdict.error};
    case ExchangeEnd::BodyOverLimit:
      return Err{verdict.fallback};
    case ExchangeEnd::BodyFailed:
      return Err{TransportError::unavailable(hint)};
    case ExchangeEnd::BodyComplete:
      break;
  }
  if (exchange.head.status == 200) {
    return ServiceReplyBytes(exchange.body.begin(), exchange.body.end());
  }
  std::optional<std::string> code;
  if (verdict.json) code = decode_rejection(std::span<const std::uint8_t>(exchange.body));
  // The temporary string from value_or lives until the call returns, long enough for the
  // string_view parameter.
  return Err{classify_service_error(endpoint_address, exchange.head.status, code.value_or(""),
                                    hint)};
}

Result<ServiceReplyBytes, TransportError> post_service_json(
    HttpAgent& agent, std::string_view endpoint_address, std::string_view body,
    std::uint64_t now_unix_seconds, std::size_t request_limit, std::size_t reply_limit) {
  return post_service_json(agent, endpoint_address, bytes_of_text(body), now_unix_seconds, request_limit, reply_limit);
}

TransportError classify_service_error(std::string_view endpoint_address, std::uint16_t status,
                                      std::string_view code, std::uint64_t retry_hint) {
  switch (status) {
    case 401:
      return TransportError::denied(DenialReason::SessionRejected);
    case 403:
      // These two codes join 401 in one class, so a caller handles a lost session in one place.
      if (code == "control_session_invalid" || code == "control_request_expired") {
        return TransportError::denied(DenialReason::SessionRejected);
      }
      // The code counts only on the sign-in path; on another endpoint the same code falls through
      // to AccessDenied.
      if (code == "installation_not_approved" && address_path(endpoint_address) == kSessionStartPath) {
        return TransportError::denied(DenialReason::InstallationNotApproved);
      }
      return TransportError::denied(DenialReason::AccessDenied);
    case 404:
      return TransportError::denied(DenialReason::EndpointUnavailable);
    // post_service_json settles these two from the head, so they matter here for direct callers.
    case 408:
    case 429:
      return TransportError::unavailable(retry_hint);
    case 409: {
      const std::string_view path = address_path(endpoint_address);
      // Each code is tied to its own recovery path. Either code on the other path is a plain
      // StateConflict.
      if ((code == "control_listing_settlement_not_recorded" && path == kSettlementRecoverPath) ||
          (code == "control_unknown_resolution_inconclusive" &&
           path == kObservedAfterUnknownRecoverPath)) {
        return TransportError::denied(DenialReason::ObservationNotRecorded);
      }
      return TransportError::denied(DenialReason::StateConflict);
    }
    case 503:
      for (std::string_view disabled : kDisabledServiceCodes) {
        if (code == disabled) return TransportError::denied(DenialReason::ServiceDisabled);
      }
      return TransportError::unavailable(retry_hint);
    default:
      break;
  }
  // Takes the 4xx statuses without a row above, such as 400 or 422. Statuses outside 400 to 599,
  // such as 204, end as InvalidResponse.
  if (status >= 400 && status <= 499) return TransportError::denied(DenialReason::RequestRejected);
  if (status >= 500 && status <= 599) return TransportError::unavailable(retry_hint);
  return TransportError::invalid_response();
}

}  // namespace bw
