#pragma once
// The one sender of every call to the maker's service: an HTTPS POST of a
// finished JSON request, whose reply is checked against the size, header and
// status rules and returned unread, or classed as a TransportError. Nothing
// is retried or logged here.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "client/http/http_agent.h"
#include "client/transport/transport_error.h"
#include "core/util/result.h"

namespace bw {

inline constexpr std::uint64_t kMaxServiceRetryAfterSeconds = 86400;
// Every reply but a 200 is bounded by this many bytes.
inline constexpr std::size_t kServiceRefusalBodyLimit = 4096;

inline constexpr std::string_view kSessionStartPath = "/v2/brackenway/session/start";
inline constexpr std::string_view kSettlementRecoverPath = "/v2/brackenway/pricing/settlement/recover";
inline constexpr std::string_view kObservedAfterUnknownRecoverPath =
    "/v2/brackenway/pricing/observed-after-unknown/recover";

// The agent of all service calls, with the trust and resolve settings of
// `trust` (the settings' CA bundle, a resolve override); its time-out is
// ignored, service calls always use 8 s.
HttpAgent build_service_agent(const HttpAgentConfig& trust);

using ServiceReplyBytes = std::vector<std::uint8_t>;

// Posts `body` unchanged to `endpoint_address` (https://<service host><path>).
// `now_unix_seconds` is the caller's wall-clock reading, used only to turn a
// retry-after date into seconds. `reply_limit` bounds a 200 reply; every other
// reply is bounded by kServiceRefusalBodyLimit. A body over `request_limit`
// gives InvalidRequest and opens no connection.
Result<ServiceReplyBytes, TransportError> post_service_json(
    HttpAgent& agent, std::string_view endpoint_address, std::span<const std::uint8_t> body,
    std::uint64_t now_unix_seconds, std::size_t request_limit, std::size_t reply_limit);

Result<ServiceReplyBytes, TransportError> post_service_json(
    HttpAgent& agent, std::string_view endpoint_address, std::string_view body,
    std::uint64_t now_unix_seconds, std::size_t request_limit, std::size_t reply_limit);

// The class of a refused reply from its status and the service's error code
// (the `detail` text, or empty). Unavailable, Denied or InvalidResponse.
// The sign-in and the two recovery rows match on the path of `endpoint_address`, so any
// spelling of the service host selects the same endpoint.
TransportError classify_service_error(std::string_view endpoint_address, std::uint16_t status,
                                      std::string_view code, std::uint64_t retry_hint);

}  // namespace bw
