#pragma once
// The session-start request: how an installation the owner approved on the
// maker's site asks for its first account session. It names the
// installation by its id and public key, carries a fresh start-up nonce and
// request id, and is signed with the installation key over the canonical
// JSON of every other member. Nothing in it is secret.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/checkin/checkin_request.h"
#include "core/checkin/checkin_signing.h"
#include "core/json/json.h"
#include "core/protocol/installation_signer.h"
#include "core/util/random.h"

namespace bw {

inline constexpr std::size_t kMaxSessionStartRequestBytes = 4'096;
inline constexpr std::uint32_t kSessionStartSchemaVersion = 1;
inline constexpr std::string_view kSessionStartRequestTyp = "brackenway_session_start_request";

struct SessionStartRequest {
  std::uint32_t schema_version = kSessionStartSchemaVersion;
  std::string typ;
  std::string installation_id;  // 64 lowercase hex, derived from the key
  std::string public_key_b64;   // the 32 key bytes, padded standard base64
  std::string startup_nonce;    // 24 fresh bytes, unpadded base64url
  std::string request_id;       // 24 fresh bytes, unpadded base64url
  std::uint64_t issued_at = 0;
  std::string signature;
};

// The value tree of all eight members, `signature` included.
Json session_start_request_to_value(const SessionStartRequest& request);

// The compact text sent: members in record order. TooLarge over 4,096 bytes.
Result<std::string, CheckinWriteFailure> write_session_start_request(const SessionStartRequest& request);

// The request of `key` at `now`: Mismatch when `now` is 0 or above 2^63 - 1
// (nothing is drawn then), NoEntropy when the random source fails for the
// start-up nonce or the request id, Malformed when the signing bytes cannot
// be made.
CheckinResult<SessionStartRequest> build_session_start_request(const Ed25519KeyPair& key, std::uint64_t now,
                                                               RandomSource& random);

}  // namespace bw
