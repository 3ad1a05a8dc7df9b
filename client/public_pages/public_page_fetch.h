#pragma once
// One public page fetch: the address of a request on the marketplace's
// public web site, one GET without credentials, the reply's status, media
// type, encoding and size checked, and the body handed to the reader of the
// request's kind. No state between calls and no retries: the feed decides
// when to fetch again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/http/http_agent.h"
#include "client/public_pages/public_request.h"
#include "core/util/clock.h"
#include "core/util/result.h"

namespace bw {

// Each of the agent's three time limits for public pages.
inline constexpr std::uint32_t kPublicFetchTimeoutSeconds = 1;
// The delay of a rate-limited reply that names none that can be read.
inline constexpr std::uint64_t kDefaultPublicRetrySeconds = 60;

// Nothing when the request may be fetched, else why not: Limit for a list
// page outside 1 to 40, a history start other than 0, 25, 50 or 75, or a
// rig id that is no decimal id (1 to 20 digits, no leading zero), which
// would otherwise reach the query as it stands.
std::optional<PageParseError> check_public_request(const PublicRequest& request);

// `origin` is "https://host[:port]" (the settings' public web origin).
PageResult<std::string> build_public_market_url(std::string_view origin,
                                                const PublicRequest& request);

// The Accept value and the largest body of a request's kind.
std::string_view public_accept_type(PublicRequestKind kind);
std::size_t public_body_limit(PublicRequestKind kind);

PageResult<PublicPage> parse_public_page(const PublicRequest& request, std::string_view body);

using PublicFetchResult = Result<PublicPage, PublicFetchError>;

// Blocking. `clock` dates a retry-after given as an HTTP date. Never yields
// Cancelled or LocalPacing; the feed adds those around the call.
PublicFetchResult fetch_public_page(HttpAgent& agent, std::string_view origin, const Clock& clock,
                                    const PublicRequest& request);

// Whole seconds since 1970-01-01 00:00:00 UTC from the precise wall clock,
// or nothing before 1970.
std::optional<std::uint64_t> read_unix_clock();
// The same reading from a time in nanoseconds since 1970 (negative before).
std::optional<std::uint64_t> unix_seconds_of(std::int64_t nanoseconds);

}  // namespace bw
