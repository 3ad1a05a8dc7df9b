#pragma once
// The one sender of the marketplace API's signed GETs. It sends the three
// signature headers the caller computed, checks the reply's head and size and
// returns the body with its status and retry hint; the marketplace client
// reads the JSON and judges the status.

#include <cstdint>
#include <optional>
#include <string_view>

#include "client/http/http_agent.h"
#include "client/http/marketplace_error.h"
#include "core/util/clock.h"
#include "core/util/result.h"
#include "core/util/secret_bytes.h"

namespace bw {

inline constexpr std::size_t kMaxMrrAddressBytes = 32768;
inline constexpr std::size_t kMaxMrrReplyBytes = 16777216;
inline constexpr std::uint64_t kMaxMrrRetryAfterSeconds = 3600;

struct MrrGetRequest {
  std::string_view api_base;  // the API address, ending in "/api/v2"
  std::string_view path;      // "/whoami", "/rig/mine", ...
  std::optional<std::string_view> query;  // without its leading '?'
  std::string_view api_key;
  std::string_view api_nonce;
  std::string_view api_sign;
};

struct MrrGetReply {
  SecretBytes body;  // at most kMaxMrrReplyBytes; wiped when released
  std::uint64_t retry_after_seconds = 0;  // 0 to 3600, 0 = none
  std::uint16_t status = 0;
};

// RateLimited (429), Unavailable (no reply head, 408, 5xx, a failed body read)
// or InvalidResponse (3xx, head or size rules broken, an address over 32768
// bytes or a header value with control bytes: then nothing is sent). `clock`
// is read when a retry-after date is turned into seconds.
Result<MrrGetReply, MarketplaceError> send_mrr_get(HttpAgent& agent, const Clock& clock,
                                                const MrrGetRequest& request);

}  // namespace bw
