#pragma once
// The signed rental-extension review token: the record, its fixed compact
// text form, its intent digest, and how the installation signs and verifies
// it. The token is prepared and kept, never sent to the marketplace.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context/rental_binding.h"
#include "core/json/json_fwd.h"
#include "core/protocol/installation_signer.h"
#include "core/util/random.h"
#include "core/util/result.h"

namespace bw {

inline constexpr std::uint32_t kReviewTokenSchemaVersion = 1;
inline constexpr std::size_t kMaxReviewTokenBytes = 32'768;
inline constexpr std::uint64_t kMaxReviewTokenLifetime = 120;
inline constexpr std::uint32_t kMaxRequestedExtensionMinutes = 10'080;
inline constexpr std::string_view kRentalExtensionIntentDomain =
    "velmorant.brackenway.rental-extension-intent/v1";

struct ReviewToken {
  std::uint32_t schema_version = kReviewTokenSchemaVersion;
  std::string installation_id;  // the signer's installation hash
  std::string session_id;       // the signer's identifier
  std::uint64_t activation_epoch = 0;
  std::string request_id;
  ActiveRentalBinding binding;
  std::uint32_t requested_minutes = 0;
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
  std::string intent_digest;
  std::string signature;
};

// Refusal kinds of writing and signing a token.
enum class ReviewFailure : std::uint8_t {
  Unencodable = 0,   // no canonical JSON of the token
  Invalid = 1,       // an input breaks a rule; nothing was drawn or signed
  WriterFailed = 3,  // the text could not be written (a text that is not UTF-8)
  TooLarge = 5,      // the text is longer than 32,768 bytes
  NoEntropy = 6,     // the random source failed; no token exists
};

// Compact text: the 11 members in record order, `binding` with its 14
// members in their record order, standard escaping and raw UTF-8. Checks
// nothing but the size.
Result<std::string, ReviewFailure> write_review_token(const ReviewToken& token);

// The value tree of all 11 members, `signature` included.
Json review_token_to_value(const ReviewToken& token);

// Lowercase hex SHA-256 of the canonical JSON of {domain, installation_id,
// session_id, activation_epoch, binding, requested_minutes} taken from the
// token; nothing when canonical JSON cannot be made.
std::optional<std::string> rental_extension_intent_digest(const ReviewToken& token);

// Builds and signs a token for `binding` and `requested_minutes` under the
// signer's installation hash, identifier and epoch, with a request id of 24
// fresh bytes. Every input rule of verify_rental_extension_intent is checked
// before anything is drawn (Invalid); then the token is signed, verified
// again with the signer's key and written once as a size check (the text is
// discarded; its refusal kind is passed on).
Result<ReviewToken, ReviewFailure> sign_rental_extension_review(const InstallationSigner& signer,
                                                                RandomSource& random,
                                                                std::uint64_t issued_at,
                                                                std::uint64_t expires_at,
                                                                const ActiveRentalBinding& binding,
                                                                std::uint32_t requested_minutes);

// True only when the token is well formed and genuine, checked in this
// order: binding valid; requested minutes 1 to 10,080; schema 1;
// installation_id 64 and session_id 32 lowercase hex; epoch not 0; request
// id a wire identifier; 0 < issued_at < expires_at <= issued_at + 120;
// intent_digest 64 lowercase hex and recomputed equal; last, the signature
// (base64url, 64 bytes) verifies strictly under `key` over the canonical
// JSON of the token without `signature`.
[[nodiscard]] bool verify_rental_extension_intent(const ReviewToken& token,
                                                  const Ed25519PublicKey& key);

// Whether a stored review token may be resumed unchanged, tested in this
// order: its installation_id and session_id are the signer's installation
// hash and identifier; its epoch is the signer's; its binding equals
// `fresh` in all 14 members; `fresh` is fresh at `now`; issued_at <= now + 5
// and now < expires_at; and it verifies under the signer's key.
bool is_review_token_current(const ReviewToken& token, const InstallationSigner& signer,
                             const ActiveRentalBinding& fresh, std::uint64_t now);

}  // namespace bw
