#pragma once
// The service's signed answer to a release request, and its check against
// the release that was sent, the lease inside it and the clock.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/controller/controller_failure.h"
#include "core/controller/release_request.h"
#include "core/json/json_fwd.h"
#include "core/protocol/trusted_keys.h"

namespace bw {

inline constexpr std::string_view kReleaseReplyTyp = "brackenway_controller_release";
inline constexpr std::string_view kReleaseReplyPurpose = "controller_release_only";

struct ReleaseReply {
  std::string typ;
  std::uint32_t schema_version = 0;
  std::string issuer;
  std::string audience;
  std::string product_id;
  std::string purpose;
  std::string installation_id;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::string request_id;
  std::string operation;  // any text when read; the check requires "release"
  std::string provider;
  std::string rig_id;
  std::string account_id;
  std::string grant_id;
  std::uint64_t expected_generation = 0;
  std::uint64_t generation = 0;
  std::string state;
  std::uint64_t authority_until = 0;
  bool drain_pending = false;
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
  std::string signing_key_id;
  std::string signature;
};

// What a verified release tells the caller.
struct ReleaseOutcome {
  std::string rig_id;
  std::uint64_t generation = 0;
  std::uint64_t authority_until = 0;
  bool drain_pending = false;
};

// Reads a release reply strictly (object or 24-element array; `operation` a
// plain JSON string); Malformed otherwise.
ControllerResult<ReleaseReply> deserialize_release_reply(std::string_view body);

// The reply's value tree, `signature` included.
Json release_reply_to_value(const ReleaseReply& reply);

// Size, reading, signature under a trusted key, the fixed texts, the binding
// to the release and its lease, the release rules and the time window at
// `now`. Malformed, BadSignature or Mismatch on the first failing check.
ControllerResult<ReleaseOutcome> verify_release_reply(std::string_view body,
                                                      const PreparedRelease& release,
                                                      const TrustedKeySet& keys,
                                                      std::string_view issuer, std::uint64_t now);

}  // namespace bw
