#pragma once
// The one signed MRR API v2 GET on which every marketplace read is built: the
// request kind becomes a path, the path is signed with the API secret, one
// GET is sent, the outcome is classed, the reply parsed and screened for
// secret material before any caller sees it. Nothing here retries or logs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/http/http_agent.h"
#include "client/mrr/cancel_flag.h"
#include "client/mrr/mrr_result.h"
#include "core/json/json.h"
#include "core/util/clock.h"
#include "core/util/secret_bytes.h"
#include "platform/credentials/credential_document.h"

namespace bw {

inline constexpr std::size_t kMaxRigsByIdIds = 1000;
inline constexpr std::size_t kMaxSecretScreenDepth = 64;
inline constexpr std::size_t kMaxSecretScreenNodes = 250000;
inline constexpr std::size_t kMaxRefusalMessageBytes = 256;
// The rental page size asked for; MRR may answer with smaller pages.
inline constexpr std::uint64_t kOwnerRentalPageLimit = 1000;

enum class MrrEndpointKind : std::uint8_t {
  Whoami = 0,
  InfoCurrencies = 1,
  AccountCurrencies = 2,
  OwnRigs = 3,
  RigsById = 4,
  OwnerRentals = 5,
  RentalById = 6,
};

struct MrrEndpoint {
  MrrEndpointKind kind = MrrEndpointKind::Whoami;
  std::vector<std::string> rig_ids;  // RigsById only, in the order sent
  std::string rental_id;             // RentalById only
  std::uint64_t rentals_start = 0;   // OwnerRentals only: the first rental of the page

  static MrrEndpoint of(MrrEndpointKind kind) { return MrrEndpoint{kind, {}, {}, 0}; }
  static MrrEndpoint rental_page(std::uint64_t start) {
    return MrrEndpoint{MrrEndpointKind::OwnerRentals, {}, {}, start};
  }
  static MrrEndpoint rigs(std::vector<std::string> ids) {
    return MrrEndpoint{MrrEndpointKind::RigsById, std::move(ids), {}, 0};
  }
  static MrrEndpoint rental(std::string id) {
    return MrrEndpoint{MrrEndpointKind::RentalById, {}, std::move(id), 0};
  }
};

// Where and how the reads are sent: the HTTPS agent, the clock that dates a
// retry-after, and the API base ("https://host" + "/api/v2").
struct MrrLink {
  HttpAgent& agent;
  const Clock& clock;
  std::string api_base;
};

// A successful read. Every member but the parsed value is secret-bearing and
// lives in wiping storage; the value's texts are wiped with it.
struct MrrSignedReply {
  SecretText api_key;
  std::string api_nonce;
  SecretText api_sign;
  SecretBytes body;
  Json value;

  MrrSignedReply() = default;
  MrrSignedReply(MrrSignedReply&&) = default;
  MrrSignedReply& operator=(MrrSignedReply&&) = default;
  ~MrrSignedReply();
  std::string_view body_text() const {
    return {reinterpret_cast<const char*>(body.data()), body.size()};
  }
};

// The signed path (never the query) and the query of an endpoint;
// InvalidResponse for ids that break the id rules.
struct MrrTarget {
  std::string path;
  std::string query;  // empty when none
};
MrrResult<MrrTarget> mrr_endpoint_target(const MrrEndpoint& endpoint);

// Cancelled before anything is built or after the reply arrived;
// InvalidRequest for a nonce below 1; then the sender's classes.
MrrResult<MrrSignedReply> call_mrr_endpoint(MrrLink& link, const CredentialDocument& credential,
                                            std::int64_t nonce, const MrrEndpoint& endpoint,
                                            const CancelFlag& cancel);

// Whose word a `success` false is: only the account probe reads it as the
// credentials' refusal; every other read reports the marketplace's refusal of
// that call (Refused, with MRR's message), so working credentials are never
// called rejected for an unrelated failure.
enum class EnvelopeRefusal : std::uint8_t { Credentials, Call };

// The `data` member of {"success":true,"data":...}.
MrrResult<const Json*> unwrap_mrr_envelope(const Json& value,
                                           EnvelopeRefusal refusal = EnvelopeRefusal::Call);

// The refusal of a `success` false envelope whose `data` is `data`. Both
// kinds keep MRR's message (CredentialsRejected too, so that a nonce refusal
// can be named as one).
MarketplaceError envelope_refusal_error(EnvelopeRefusal refusal, const Json* data);

// What a request was signed with. MRR may echo the key and the signature
// (whoami does), so a refusal's message is screened for them as well as for
// the secret before it is kept.
struct MrrReplySecrets {
  std::string_view api_secret;
  std::string_view api_key;
  std::string_view api_sign;
};

// MRR's refusal message in `message` (a text, or an object whose `message` is
// one): printable, 1 to 256 bytes, free of the credential words and of the
// secret, the key and the signature; empty otherwise. Without `secrets` the
// three are not looked for (the caller has screened the reply for them).
std::string screened_refusal_message(const Json* message, const MrrReplySecrets* secrets = nullptr);

// A `success` false envelope whose message fails that screen keeps its
// refusal but loses the message (its `data` is dropped), so every reader of
// the tree sees only a screened message.
void withhold_unscreened_refusal_message(Json& value, const MrrReplySecrets& secrets);

// MRR accepts only nonces above the last it accepted for a key; its refusal
// of a smaller one names the nonce. True for a Refused or CredentialsRejected
// error whose MRR message mentions "nonce" (ASCII case-insensitive).
bool is_nonce_refusal(const MarketplaceError& error);

// SecretInResponse for a member name holding "secret" or "password" or equal
// to "private_key" (ASCII case-insensitive) or a text holding the API secret;
// InvalidResponse past depth 64 or 250,000 values.
MrrStatus screen_reply_for_secrets(const Json& value, std::string_view api_secret);

}  // namespace bw
