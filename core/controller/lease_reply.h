#pragma once
// The service's signed answer to an acquire or renew request, and its check
// against the request that was sent and the clock.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/controller/controller_failure.h"
#include "core/controller/lease_operation.h"
#include "core/controller/lease_request.h"
#include "core/json/json_fwd.h"
#include "core/protocol/trusted_keys.h"

namespace bw {

inline constexpr std::size_t kMaxLeaseReplyBytes = 4'096;
inline constexpr std::string_view kLeaseReplyTyp = "brackenway_controller";
inline constexpr std::string_view kLeaseReplyPurpose = "controller_lease_only";

struct LeaseReply {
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
  LeaseOperation operation = LeaseOperation::Acquire;  // acquire or renew only
  std::string provider;
  std::string rig_id;
  std::string account_id;
  std::string grant_id;
  std::string proof_id;
  std::uint64_t expected_generation = 0;
  std::uint64_t generation = 0;
  std::string state;
  std::uint64_t authority_until = 0;
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
  std::string signing_key_id;
  std::string signature;
};

// A lease the service gave (acquire) or extended (renew) to this installation.
struct VerifiedLease {
  std::string installation_id;
  std::string session_id;
  std::string account_id;
  std::string grant_id;
  std::string rig_id;
  std::string proof_id;
  std::uint64_t generation = 0;
  std::uint64_t activation_epoch = 0;
  std::uint64_t authority_until = 0;
  LeaseOperation operation = LeaseOperation::Acquire;
};

// Reads a lease reply strictly (object or 24-element array; `operation`
// "acquire" or "renew", also as {"acquire": null}); Malformed otherwise.
ControllerResult<LeaseReply> read_lease_reply(std::string_view body);

// The reply's value tree, `signature` included; `operation` as its text.
Json lease_reply_to_value(const LeaseReply& reply);

// Checks the reply body against the request: size, reading, signature under
// a trusted key, the fixed texts (issuer equal to `issuer`), the binding to
// the request, and the time window at `now`. Malformed, BadSignature or
// Mismatch on the first failing check.
ControllerResult<VerifiedLease> verify_lease_reply(std::string_view body,
                                                   const PreparedLeaseRequest& request,
                                                   const TrustedKeySet& keys,
                                                   std::string_view issuer, std::uint64_t now);

}  // namespace bw
