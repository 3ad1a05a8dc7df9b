#pragma once
// The signed request envelope: the JSON object in which this installation
// sends a request in its own name. Members, in written order: schema_version
// (2), session_id, activation_epoch, operation, request_id, issued_at,
// payload, signature. The Ed25519 signature covers the canonical JSON of the
// first seven members.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/protocol/installation_signer.h"
#include "core/util/result.h"
#include "core/util/secret_bytes.h"

namespace bw {

enum class EnvelopeFailure : std::uint8_t {
  Unencodable = 1,  // no canonical JSON, the text cannot be written, or it is too large
  Refused = 2,      // an input is out of form; nothing was signed
};

inline constexpr std::size_t kMaxEnvelopeBytes = 262'144;
inline constexpr std::int64_t kEnvelopeSchemaVersion = 2;

// The value form of a request record's envelope members, all but `payload`,
// for records that hold them under their wire names.
template <class Request>
Json request_envelope_value(const Request& request) {
  Json value = Json::object();
  value["schema_version"] = request.schema_version;
  value["session_id"] = request.session_id;
  value["activation_epoch"] = request.activation_epoch;
  value["operation"] = request.operation;
  value["request_id"] = request.request_id;
  value["issued_at"] = request.issued_at;
  value["signature"] = request.signature;
  return value;
}

// Checks the inputs (request_id opaque, session_id 32 lowercase hex,
// activation_epoch 1 to 2^63 - 1, issued_at not negative), signs the envelope
// with the signer's key and returns its compact text: top-level members in the
// order above, the payload written by the ordinary compact writer (members in
// byte order, non-ASCII as raw UTF-8). A text over kMaxEnvelopeBytes is wiped
// and refused.
Result<std::string, EnvelopeFailure> sign_request_envelope(const InstallationSigner& signer,
                                                           std::string_view session_id,
                                                           std::uint64_t activation_epoch,
                                                           std::string_view operation,
                                                           std::string_view request_id,
                                                           std::int64_t issued_at,
                                                           const Json& payload);

// The same envelope held only in wiping storage, for payloads that carry
// credentials: no unwiped copy of the text is left behind.
Result<SecretText, EnvelopeFailure> sign_request_envelope_secret(const InstallationSigner& signer,
                                                                 std::string_view session_id,
                                                                 std::uint64_t activation_epoch,
                                                                 std::string_view operation,
                                                                 std::string_view request_id,
                                                                 std::int64_t issued_at,
                                                                 const Json& payload);

}  // namespace bw
