#pragma once
// Signing in: the one signed exchange that gives an installation the owner
// has approved on the maker's site its first account session. The request
// is signed with the installation key and carries nothing secret; the reply
// is verified against the request before any of it is used. Nothing is
// stored here: the caller commits the session into the identity and then
// installs it as a restore does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/clock.h"
#include "client/service/service_api.h"
#include "core/protocol/trusted_keys.h"
#include "core/util/random.h"
#include "core/util/result.h"
#include "platform/identity/installation_identity.h"

namespace bw {

// The new session, every member checked by the retained-session rules;
// `startup_nonce` is the one this request drew.
struct StartedAccountSession {
  std::string account_id;
  std::string startup_nonce;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
};

enum class SessionStartFailure : std::uint8_t {
  NotApproved,        // the owner has not approved this installation yet
  Unavailable,        // not reachable or asked to wait; nothing was started
  Denied,             // any other refusal
  InvalidReply,       // the reply did not verify
  InvalidLocalState,  // no request could be built (clock, random source, signing)
};

struct SessionStartError {
  SessionStartFailure kind = SessionStartFailure::InvalidLocalState;
  // Unavailable only, when the service gave a usable hint.
  std::optional<std::uint64_t> retry_after_seconds;
};

// Builds and signs the request at the first clock reading, posts it and
// verifies the reply at a second reading against `service_keys` and
// `issuer` (the values the check-in uses).
Result<StartedAccountSession, SessionStartError> start_account_session(ServiceApi& service,
                                                                       const TrustedKeySet& service_keys,
                                                                       const InstallationIdentity& identity,
                                                                       std::string_view issuer,
                                                                       const Clock& clock,
                                                                       RandomSource& random);

}  // namespace bw
