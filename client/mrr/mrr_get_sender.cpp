#include "client/mrr/mrr_get_sender.h"

#include <algorithm>
#include <array>

#include "client/http/http_exchange.h"
#include "client/http/retry_after.h"
#include "core/util/secret_bytes.h"

namespace bw {
namespace {

MarketplaceError error_of(MarketplaceErrorKind kind, std::uint64_t hint = 0) {
  return MarketplaceError{kind, hint};
}

// The head's own verdict: an error, or go on and read the body.
std::optional<MarketplaceError> judge_head(const HttpHead& head, bool malformed,
                                           std::uint64_t hint) {
  const std::uint16_t status = head.status;
  if (status >= 300 && status <= 399) return error_of(MarketplaceErrorKind::InvalidResponse);
  if (status == 408 || (status >= 500 && status <= 599)) {
    return error_of(MarketplaceErrorKind::Unavailable, hint);
  }
  if (status == 429) return error_of(MarketplaceErrorKind::RateLimited, hint);
  if (malformed) return error_of(MarketplaceErrorKind::InvalidResponse);
  if (status == 200 && !(head.content_type && is_json_content_type(*head.content_type))) {
    return error_of(MarketplaceErrorKind::InvalidResponse);
  }
  // A value that is no visible text is passed over as if absent.
  if (head.content_encoding && is_visible_ascii(*head.content_encoding) &&
      !is_identity_encoding(*head.content_encoding)) {
    return error_of(MarketplaceErrorKind::InvalidResponse);
  }
  if (head.content_length) {
    const std::optional<std::uint64_t> declared =
        is_visible_ascii(*head.content_length) ? parse_content_length(*head.content_length)
                                               : std::nullopt;
    if (!declared || *declared > kMaxMrrReplyBytes) {
      return error_of(MarketplaceErrorKind::InvalidResponse);
    }
  }
  return std::nullopt;
}

}  // namespace

Result<MrrGetReply, MarketplaceError> send_mrr_get(HttpAgent& agent, const Clock& clock,
                                                const MrrGetRequest& request) {
  // The three header lines hold the API key and the signature; they and the
  // address live in wiped buffers. libcurl's own copies (its header list,
  // the address it keeps until the next request, its request buffer) are
  // freed through the wiping allocator of start_http_library, which
  // overwrites each before its memory goes back.
  SecretText url;
  url.append(request.api_base);
  url.append(request.path);
  if (request.query) {
    url.append("?");
    url.append(*request.query);
  }
  if (url.size() > kMaxMrrAddressBytes) return Err{error_of(MarketplaceErrorKind::InvalidResponse)};
  // A value with a line break would add headers of its own choosing.
  if (has_control_bytes(request.api_key) || has_control_bytes(request.api_nonce) ||
      has_control_bytes(request.api_sign)) {
    return Err{error_of(MarketplaceErrorKind::InvalidResponse)};
  }
  SecretText key_line("x-api-key: ");
  key_line.append(request.api_key);
  SecretText nonce_line("x-api-nonce: ");
  nonce_line.append(request.api_nonce);
  SecretText sign_line("x-api-sign: ");
  sign_line.append(request.api_sign);
  const std::array<std::string_view, 6> headers = {
      "Accept: application/json", "Accept-Encoding: identity", "Cache-Control: no-store",
      key_line.view(),            nonce_line.view(),           sign_line.view(),
  };

  HttpRequest http;
  http.post = false;
  http.url = url.view();
  http.headers = headers;

  std::optional<MarketplaceError> verdict;
  std::uint64_t hint = 0;
  auto hint_of = [&clock](const HttpHead& head) -> std::uint64_t {
    if (!head.retry_after || !is_visible_ascii(*head.retry_after)) return 0;
    // The date is compared with the time of reading.
    return std::min(parse_retry_after(*head.retry_after, clock.now_unix_seconds()),
                    kMaxMrrRetryAfterSeconds);
  };
  ExchangeResult exchange = perform_exchange(agent, http, [&](const HttpHead& head) {
    hint = hint_of(head);
    verdict = judge_head(head, false, hint);
    return BodyPlan{!verdict.has_value(), kMaxMrrReplyBytes};
  });

  switch (exchange.end) {
    case ExchangeEnd::NoHead:
      return Err{error_of(MarketplaceErrorKind::Unavailable)};
    case ExchangeEnd::MalformedHead:
      return Err{*judge_head(exchange.head, true, hint_of(exchange.head))};
    case ExchangeEnd::Stopped:
      return Err{*verdict};
    case ExchangeEnd::BodyOverLimit:
      return Err{error_of(MarketplaceErrorKind::InvalidResponse)};
    case ExchangeEnd::BodyFailed:
      return Err{error_of(MarketplaceErrorKind::Unavailable, hint)};
    case ExchangeEnd::BodyComplete:
      break;
  }
  MrrGetReply reply;
  reply.body = std::move(exchange.body);
  reply.retry_after_seconds = hint;
  reply.status = exchange.head.status;
  return reply;
}

}  // namespace bw
