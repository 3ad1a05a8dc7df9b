#pragma once
// The service's signed answer to a session-start request, and its check
// against the request that was sent and the clock. Nothing of a reply is
// used before every member has passed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/checkin/checkin_signing.h"
#include "core/checkin/session_start_request.h"
#include "core/json/json.h"
#include "core/protocol/trusted_keys.h"

namespace bw {

inline constexpr std::size_t kMaxSessionStartReplyBytes = 8'192;
inline constexpr std::string_view kSessionStartReplyTyp = "brackenway_session_start";
// A new session may be issued a little ahead of this machine's clock.
inline constexpr std::uint64_t kSessionStartClockAllowance = 30;

struct SessionStartReply {
  std::uint32_t schema_version = 0;
  std::string typ;
  std::string issuer;
  std::string audience;
  std::string product_id;
  std::string installation_id;
  std::string request_id;
  std::string startup_nonce;
  std::string account_id;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
  std::string signing_key_id;
  std::string signature;
};

// What the caller may use of a verified reply.
struct VerifiedSessionStart {
  std::string account_id;
  std::string startup_nonce;  // the request's
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::uint64_t expires_at = 0;
};

// Reads a reply strictly: an object with exactly the 15 members above, or
// an array of them in member order, each of its JSON type (numbers whole and
// not negative, the schema within 32 bits). Malformed otherwise.
CheckinResult<SessionStartReply> read_session_start_reply(std::string_view body);

// The reply's value tree, `signature` included: what the signature covers.
Json session_start_reply_to_value(const SessionStartReply& reply);

// The first failing check decides: TooLarge over 8,192 bytes (not parsed);
// Malformed when unreadable; Signature unless it verifies under the trusted
// key its `signing_key_id` names; Mismatch for the fixed texts (typ, schema
// 1, `issuer`, the service's audience and product), the byte-equal echo of
// the request's installation id, request id and start-up nonce, or a
// session that breaks the retained-session rules (an epoch above 2^63 - 1
// included, which no signed request could carry); TimeWindow unless it was
// issued no later than 30 s after `now` and before it expires, and expires
// after `now`.
CheckinResult<VerifiedSessionStart> verify_session_start_reply(std::string_view body,
                                                               const SessionStartRequest& request,
                                                               const TrustedKeySet& keys, std::string_view issuer,
                                                               std::uint64_t now);

}  // namespace bw
