#pragma once
// The saved provider-context collect record: the accepted challenge, the
// identity and digest of the collect request that answers it, signed by the
// installation. Kept in the provider-context journal; the collect body itself
// (which carries the owner's marketplace key) is never part of it.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context/challenge_reply.h"
#include "core/context/context_failure.h"
#include "core/protocol/installation_signer.h"
#include "core/util/secret_bytes.h"

namespace bw {

struct Saved {
  std::uint32_t schema_version = 1;
  std::string installation_id;
  ChallengeReply challenge;
  std::string collect_request_id;
  std::uint64_t collect_issued_at = 0;
  std::string collect_intent;
  std::string signature;

  friend bool operator==(const Saved&, const Saved&) = default;
};

// What the account keeps while a collect is outstanding: the body exactly as
// it will be sent (wiped when released) and its saved record.
struct PendingContextCollect {
  SecretText body;
  Saved saved;
};


// The record's value form (the challenge in its own value form, with its own
// signature) and the canonical JSON of it without the top-level signature.
Json saved_collect_to_value(const Saved& saved);
ContextResult<std::string> saved_collect_signing_bytes(const Saved& saved);
// Lowercase hex SHA-256 of the signing bytes; Malformed when they cannot be made.
ContextResult<std::string> saved_collect_digest(const Saved& saved);

// Signs the record with the installation key, filling `signature`.
ContextStatus sign_saved_context_collect(Saved& saved, const InstallationSigner& signer);

// Compact JSON, members in declaration order; Malformed over 262,144 bytes.
ContextResult<std::string> encode_saved_context_collect(const Saved& saved);

// At most 262,144 bytes, one strict JSON value in object or 7-element array
// form (Malformed otherwise), then verified with `key`.
ContextResult<Saved> decode_saved_context_collect(std::string_view bytes,
                                                  const Ed25519PublicKey& key, std::string_view issuer);

// Schema, installation hash of `key`, collect request id and intent, collect
// time within the challenge (Binding); the challenge's own checks (Invalid);
// the installation signature (Signature, or Malformed).
ContextStatus verify_saved_context_collect(const Saved& saved, const Ed25519PublicKey& key,
                                           std::string_view issuer);

// The record may still be sent: this installation, session and epoch,
// `now` within [collect_issued_at - 5, dispatch_deadline), and it verifies.
bool saved_collect_is_current(const PendingContextCollect& pending,
                              const InstallationSigner& signer, std::uint64_t now,
                              std::string_view issuer);

// The digest computed for `saved` equals `saved_digest`; false when it differs
// or cannot be made.
bool saved_collect_digest_matches(std::string_view saved_digest, const Saved& saved);

}  // namespace bw
