#pragma once
// The installation identity: the Ed25519 key pair made on this machine and,
// once the owner has an account session, the session the installation keeps
// across restarts. The identity document that holds them is never stored in
// the clear: only its protected bytes leave these functions.
//
// Written form of the document (compact, members in this order):
//   {"schema":1,"private_key_b64":"<seed, standard base64>",
//    "retained_account_session":{"account_id":..,"startup_nonce":..,
//                                "session_id":..,"activation_epoch":N}}
// with the session member left out when there is none.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/installation_signer.h"
#include "core/util/random.h"
#include "core/util/secret_bytes.h"
#include "platform/platform_error.h"
#include "platform/protect/user_protection.h"

namespace bw {

// Stored inside the protected bytes; never read back or compared.
inline constexpr std::string_view kIdentityDescription =
    "Velmorant Brackenway installation identity";

struct RetainedAccountSession {
  std::string account_id;              // 1 to 128 of A-Z a-z 0-9 - . : @ _
  std::string startup_nonce;           // 24 bytes, base64url without padding (32 characters)
  std::string session_id;              // 32 of 0-9 a-f
  std::uint64_t activation_epoch = 0;  // not 0
};

// The Ed25519 signing key: the 32-byte RFC 8032 seed (wiped when released)
// and the key pair made from it.
class IdentitySigningKey {
 public:
  // InvalidInput unless the seed is exactly 32 bytes.
  static PlatformResult<IdentitySigningKey> from_seed(std::span<const std::uint8_t> seed);

  std::span<const std::uint8_t> seed() const { return seed_; }
  const Ed25519KeyPair& key_pair() const { return key_pair_; }
  const Ed25519PublicKey& public_key() const { return key_pair_.public_key(); }

 private:
  IdentitySigningKey(SecretBytes seed, Ed25519KeyPair key_pair)
      : seed_(std::move(seed)), key_pair_(std::move(key_pair)) {}
  SecretBytes seed_;
  Ed25519KeyPair key_pair_;
};

struct InstallationIdentity {
  std::optional<RetainedAccountSession> retained_account_session;
  IdentitySigningKey signing_key;
};

// A new identity without a retained session, protected. SystemService when
// the random source fails (nothing is protected or written then).
PlatformResult<std::vector<std::uint8_t>> create_identity_document(const UserProtection& protection,
                                                                   RandomSource& random);

// Unprotects (its kind is returned unchanged), reads and checks a document:
// Malformed when it breaks the reading rules, InvalidDocument for a schema
// other than 1, an invalid session or a key text that is not the canonical
// encoding of 32 bytes.
PlatformResult<InstallationIdentity> load_identity_document(const UserProtection& protection,
                                                            std::span<const std::uint8_t> bytes);

// The session from its texts, taken over; InvalidDocument (texts wiped and
// released) when it breaks a rule.
PlatformResult<RetainedAccountSession> build_retained_account_session(
    std::string&& account_id, std::string&& startup_nonce, std::string&& session_id,
    std::uint64_t activation_epoch);

// Valid, or InvalidDocument; the rules are checked in member order.
PlatformStatus validate_retained_account_session(const RetainedAccountSession& session);

// The identity's key with `session`, which replaces any session it retained.
PlatformResult<std::vector<std::uint8_t>> encode_identity_with_session(
    const UserProtection& protection, const InstallationIdentity& identity,
    const RetainedAccountSession& session);

// The identity's key with its own retained session, or none.
PlatformResult<std::vector<std::uint8_t>> encode_identity_keeping_session(
    const UserProtection& protection, const InstallationIdentity& identity);

// The shared writer: InvalidDocument for an invalid session (nothing is
// protected then), Malformed when writing fails, else the protect result.
PlatformResult<std::vector<std::uint8_t>> encode_identity_document(
    const UserProtection& protection, const IdentitySigningKey& key,
    const RetainedAccountSession* session);

}  // namespace bw
