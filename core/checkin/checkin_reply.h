#pragma once
// The service's signed answer to a session check-in, and its check against
// the request that was sent, the client's capabilities and the clock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/protocol/trusted_keys.h"
#include "core/checkin/checkin_request.h"
#include "core/checkin/checkin_signing.h"
#include "core/protocol/reply_window.h"

namespace bw {

inline constexpr std::size_t kMaxCheckinReplyBytes = 32'768;
inline constexpr std::string_view kCheckinReplyTyp = "brackenway_session_checkin";
inline constexpr std::uint64_t kCheckinClockAllowance = kServiceClockAllowance;

struct CheckinReply {
  std::string typ;
  std::uint32_t schema_version = 0;
  std::string issuer;
  std::string audience;
  std::string product_id;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::string request_id;
  std::string request_intent;
  std::optional<std::string> accepted_capability;
  std::optional<std::uint64_t> ready_until;
  std::string session_state;  // "active", "ended" or "transferring"
  std::vector<Json> commands;   // session commands, kept as received
  std::vector<Json> transfers;  // session transfers, kept as received
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
  std::string signing_key_id;
  std::string signature;
};

// What the account code uses of a verified reply.
struct VerifiedCheckinReply {
  std::optional<std::uint64_t> ready_until;
  std::vector<Json> commands;
  std::vector<Json> transfers;
  bool ended_or_transferring = false;
  std::optional<std::string> accepted_capability;
};

// Reads a reply strictly: an object with exactly the members above (the two
// optional ones missing or null when absent), or an array of the 18 values
// in member order; `commands` and `transfers` arrays. Malformed otherwise.
CheckinResult<CheckinReply> read_checkin_reply(std::string_view body);

// The reply's value tree, `signature` included; absent optional members
// left out. This is the tree the service's signature covers.
Json checkin_reply_to_value(const CheckinReply& reply);

// The first failing check decides: TooLarge over 32,768 bytes (not parsed);
// Malformed when unreadable; Signature unless it verifies under the trusted
// key its `signing_key_id` names; Mismatch for the fixed texts (typ, schema
// 2, `issuer`, the service's audience and product), the echo of the
// request's session, epoch, id and intent, or an unknown session state;
// Capability when the accepted capability is not the one the request asked
// for or not in `capabilities`; TimeWindow unless it was issued no earlier
// than 5 s before the request and no later than 5 s after `now`, expires
// after it was issued and after `now`, and its ready-until time (when given)
// is after its issue time.
CheckinResult<VerifiedCheckinReply> verify_checkin_reply(std::string_view body,
                                                         const CheckinRequest& request,
                                                         const TrustedKeySet& keys,
                                                         std::span<const std::string> capabilities,
                                                         std::string_view issuer,
                                                         std::uint64_t now);

}  // namespace bw
