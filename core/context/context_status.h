#pragma once
// The provider-context status exchange: the signed "context_status" request
// for a saved collect, the service's signed status reply, and its check.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context/service_reply_envelope.h"
#include "core/context/context_failure.h"
#include "core/context/observation_reply.h"
#include "core/context/saved_collect.h"
#include "core/json/json_fwd.h"
#include "core/protocol/trusted_keys.h"
#include "core/protocol/installation_signer.h"
#include "core/util/random.h"
#include "core/util/secret_bytes.h"

namespace bw {

struct ContextStatusRequest {
  SecretText body;  // wiped when released
  std::string request_id;
  Saved saved;
  std::uint64_t issued_at = 0;
};

// The result of an ended collection: the service's context reply (as read,
// not yet checked) or a failure detail.
struct Terminal {
  enum class Form : std::uint8_t { ContextReply, Failure };
  Form form = Form::Failure;
  ObservationReply context_reply;
  std::string detail;
  friend bool operator==(const Terminal&, const Terminal&) = default;
};

struct StatusReply : ServiceReplyEnvelope {
  std::string purpose;
  std::string challenge_id;
  std::string state;
  std::optional<std::string> collect_request_id;
  std::string collect_intent;
  std::uint64_t dispatch_deadline = 0;
  bool authority_restored = false;
  std::optional<Terminal> terminal_result;
  std::optional<std::uint16_t> terminal_http_status;

  friend bool operator==(const StatusReply&, const StatusReply&) = default;
};

enum class ContextStatusKind : std::uint8_t { Ready, Running, ExpiredUnknown, Observed, Failed };

struct ContextStatusOutcome {
  ContextStatusKind kind = ContextStatusKind::Ready;
  ObservationReply context_reply;  // for Observed, as checked
  std::string detail;  // for Failed
};

struct VerifiedContextStatus {
  std::string reply;
  std::string saved_digest;
  ContextStatusOutcome outcome;
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
};

inline constexpr const char* kContextStatusOperation = "context_status";
inline constexpr const char* kContextStatusTyp = "brackenway_context_status";
inline constexpr const char* kContextStatusPurpose = "provider_context_status_only";
inline constexpr std::uint64_t kStatusReplyLifetime = 30;

// Binding when the record is of another installation, else the record's own
// verification kind; both before any random byte is drawn. Then NoEntropy,
// Malformed or Identity.
ContextResult<ContextStatusRequest> sign_context_status_request(const InstallationSigner& signer,
                                                                std::uint64_t now, Saved saved,
                                                                std::string_view issuer,
                                                                RandomSource& random);

// One strict JSON value in object form (the 22 names, the three optional ones
// missing or null) or array form (22 elements); nothing for anything else.
std::optional<StatusReply> deserialize_status_reply(std::string_view bytes);

// The value form the service signed: all 22 members, absent ones as null.
Json status_reply_to_value(const StatusReply& reply);

// The full check of a status reply to `request`; the request is consumed and
// its body wiped whatever the outcome.
ContextResult<VerifiedContextStatus> verify_context_status_reply(ContextStatusRequest request,
                                                                 std::string_view reply,
                                                                 const TrustedKeySet& keys,
                                                                 std::uint64_t now,
                                                                 std::string_view issuer);

ContextStatusOutcome take_context_status_outcome(VerifiedContextStatus status);

inline bool saved_collect_digest_matches(const VerifiedContextStatus& status, const Saved& saved) {
  return saved_collect_digest_matches(status.saved_digest, saved);
}

}  // namespace bw
