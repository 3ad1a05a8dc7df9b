#pragma once
// The service's signed provider-context reply (22 members, in declaration
// order): the provider context document it collected and the digest that
// binds the document to the account, session, grant, marketplace user and
// rig scope. Its reader, value form and the complete check against the saved
// collect record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/service_reply_envelope.h"
#include "core/context/challenge_reply.h"
#include "core/context/context_failure.h"
#include "core/context/rig_scope.h"
#include "core/context/saved_collect.h"
#include "core/json/json_fwd.h"
#include "core/context/context_data.h"
#include "core/protocol/trusted_keys.h"

namespace bw {

struct ObservationReply : ServiceReplyEnvelope {
  std::string purpose;
  std::string challenge_id;
  std::string context_id;
  std::string context_digest;
  std::string grant_id;
  std::string provider;
  std::string provider_userid;
  std::vector<RigScope> scope;
  ContextData context;

  friend bool operator==(const ObservationReply&, const ObservationReply&) = default;
};

inline constexpr const char* kContextObservationTyp = "brackenway_context_observation";
inline constexpr const char* kContextObservationPurpose = "provider_pricing_observation_only";
inline constexpr const char* kProviderContextSchema = "brackenway.provider-context.v1";
inline constexpr const char* kProviderContextPurpose = "provider_observation_only";
inline constexpr std::uint64_t kContextReplyLifetime = 120;
inline constexpr std::uint64_t kMaxActiveApiTotal = 250;
inline constexpr std::uint64_t kRentalPageSize = 25;

// Reads the reply from a value tree (the buffered value of one JSON value):
// an object of exactly the 22 members (any order) or an array of the 22 in
// declaration order; texts as read, integers within their widths, nothing
// null, the scope and context by their own readers. Nothing for anything
// else; the value is not changed.
std::optional<ObservationReply> deserialize_buffered_observation_reply(const Json& value);

// The object of all 22 members, its own signature included.
Json observation_reply_to_value(const ObservationReply& reply);

// The observation binding of the reply: account_id, activation_epoch,
// context, grant_id, provider, provider_userid, scope and session_id, all
// taken from the reply.
Json observation_binding_value(const ObservationReply& reply);
// Lowercase hex SHA-256 of the binding's canonical JSON, no domain tag;
// Malformed when the canonical JSON cannot be made.
ContextResult<std::string> observation_binding_digest(const ObservationReply& reply);

// Some contract's rental_id is not below the next one's (shorter ids first,
// then byte order).
bool contracts_out_of_order(const std::vector<Contract>& contracts);

// The document fits the challenge and the reply's issue time: fixed texts,
// user and rigs of the challenge in scope order, time order, every listing
// and contract valid, contracts ascending, at most 250 active rentals read in
// pages of 25 by exactly the expected sources.
bool check_provider_context(const ContextData& context, const ChallengeReply& challenge,
                            std::uint64_t reply_issued_at);

// The complete check of a reply to the collect of `saved`: envelope members
// (Invalid), the service signature (Signature; Malformed when the signed
// bytes cannot be made), then its binding to the saved collect, the context
// document and the observation digest (Mismatch). Reads no clock.
ContextStatus check_observation_reply(const ObservationReply& reply, const Saved& saved,
                                      const TrustedKeySet& keys, std::string_view issuer);

// Reads a collect reply body (at most 524,288 bytes, one strict JSON value;
// Malformed otherwise), checks it against the pending collect, then requires
// it to be current at `now`: issued no later than now + 5 and expiring after
// now (Invalid otherwise).
ContextResult<ObservationReply> decode_observation_reply(const PendingContextCollect& pending,
                                                         std::string_view body,
                                                         const TrustedKeySet& keys,
                                                         std::uint64_t now,
                                                         std::string_view issuer);

}  // namespace bw
