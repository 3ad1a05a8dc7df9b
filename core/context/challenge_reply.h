#pragma once
// The service's signed provider-context challenge reply (21 members, in
// declaration order), its reader, value form and writer, and its checks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/service_reply_envelope.h"
#include "core/context/context_failure.h"
#include "core/context/rig_scope.h"
#include "core/json/json_fwd.h"
#include "core/protocol/trusted_keys.h"

namespace bw {

struct ChallengeReply : ServiceReplyEnvelope {
  std::string purpose;
  std::string provider;
  std::string grant_id;
  std::string provider_userid;
  std::vector<RigScope> scope;
  std::string challenge_id;
  std::uint64_t dispatch_deadline = 0;
  std::uint32_t maximum_provider_calls = 0;

  friend bool operator==(const ChallengeReply&, const ChallengeReply&) = default;
};

inline constexpr const char* kContextChallengeTyp = "brackenway_context_challenge";
inline constexpr const char* kContextChallengePurpose = "provider_context_challenge_only";
inline constexpr std::uint32_t kMaximumProviderCalls = 12;
inline constexpr std::uint64_t kChallengeDispatchWindow = 30;

// An object of exactly the 21 members (any order) or an array of the 21 in
// declaration order; texts as read, integers within their widths, nothing
// null. Nothing for anything else.
std::optional<ChallengeReply> challenge_reply_from_value(const Json& value);

// Reads a reply text: at most 524,288 bytes, one strict JSON value.
ContextResult<ChallengeReply> decode_context_challenge_reply(std::string_view bytes);

// The object of all 21 members, its own signature included.
Json challenge_reply_to_value(const ChallengeReply& reply);

// Appends the compact declaration-order form; false for a text that is not
// valid UTF-8.
bool write_challenge_reply(std::string& out, const ChallengeReply& reply);
void write_challenge_reply(CompactWriter& w, const ChallengeReply& reply);

// The envelope members: schema 2, issuer, audience, product, account id,
// session id, epoch 1 to 2^63 - 1, opaque request id, issued_at < expires_at
// <= 2^63 - 1. Invalid when one fails.
ContextStatus check_challenge_reply_header(const ChallengeReply& reply, std::string_view issuer);

// The header and the challenge's own content; Invalid when a rule fails.
// Reads no clock, checks no signature.
ContextStatus check_context_challenge_reply(const ChallengeReply& reply, std::string_view issuer);

// Header, then the service's signature under the key its signing_key_id
// names (Signature; Malformed when the signed bytes cannot be made), then the
// content.
ContextStatus verify_service_reply_signature(const ChallengeReply& reply, std::string_view issuer,
                                             const TrustedKeySet& keys);

}  // namespace bw
