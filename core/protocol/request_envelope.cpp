#include "core/protocol/request_envelope.h"

#include <limits>
#include <new>

#include "core/json/canonical_json.h"
#include "core/protocol/signature_text.h"
#include "core/protocol/value_formats.h"
#include "core/util/hex.h"
#include "core/util/secret_bytes.h"

namespace bw {
namespace {

// The canonical bytes of the first seven members, written around the
// payload's own canonical text in wiping storage (a credential-bearing
// payload is never copied into a plain tree or string). Members in byte
// order: activation_epoch, issued_at, operation, payload, request_id,
// schema_version, session_id.
bool write_signing_bytes(SecretText& out, std::string_view session_id,
                         std::uint64_t activation_epoch, std::string_view operation,
                         std::string_view request_id, std::int64_t issued_at,
                         const Json& payload) {
  out.append(R"({"activation_epoch":)");
  out.append(std::to_string(activation_epoch));
  out.append(R"(,"issued_at":)");
  out.append(std::to_string(issued_at));
  out.append(R"(,"operation":)");
  if (!append_canonical_json(Json(std::string(operation)), out)) return false;
  out.append(R"(,"payload":)");
  if (!append_canonical_json(payload, out, 1)) return false;
  out.append(R"(,"request_id":)");
  if (!append_canonical_json(Json(std::string(request_id)), out)) return false;
  out.append(R"(,"schema_version":)");
  out.append(std::to_string(kEnvelopeSchemaVersion));
  out.append(R"(,"session_id":)");
  if (!append_canonical_json(Json(std::string(session_id)), out)) return false;
  out.append("}");
  return true;
}

Result<SecretText, EnvelopeFailure> sign_checked(const InstallationSigner& signer,
                                                  std::string_view session_id,
                                                  std::uint64_t activation_epoch,
                                                  std::string_view operation,
                                                  std::string_view request_id,
                                                  std::int64_t issued_at, const Json& payload) {
  SecretText signing_bytes;
  if (!write_signing_bytes(signing_bytes, session_id, activation_epoch, operation, request_id,
                           issued_at, payload)) {
    return Err{EnvelopeFailure::Unencodable};
  }
  const Ed25519Signature signature = signer.sign(signing_bytes.view());
  const std::string signature_text = encode_signature_text(signature);

  // The travelling text: declaration order, texts and payload as the
  // ordinary compact writer writes them (raw UTF-8). The receiver rebuilds
  // the canonical bytes from what it reads.
  SecretText text;
  text.append(R"({"schema_version":2,"session_id":")");
  text.append(session_id);  // lowercase hex: nothing to escape
  text.append(R"(","activation_epoch":)");
  text.append(std::to_string(activation_epoch));
  text.append(R"(,"operation":)");
  if (!append_compact_json(Json(std::string(operation)), text)) {
    return Err{EnvelopeFailure::Unencodable};
  }
  text.append(R"(,"request_id":")");
  text.append(request_id);  // opaque alphabet: nothing to escape
  text.append(R"(","issued_at":)");
  text.append(std::to_string(issued_at));
  text.append(R"(,"payload":)");
  if (!append_compact_json(payload, text, 1)) return Err{EnvelopeFailure::Unencodable};
  text.append(R"(,"signature":")");
  text.append(signature_text);
  text.append(R"("})");
  // An over-long text is refused; SecretText wipes it when it goes out of scope.
  if (text.size() > kMaxEnvelopeBytes) return Err{EnvelopeFailure::Unencodable};
  return text;
}

}  // namespace

Result<SecretText, EnvelopeFailure> sign_request_envelope_secret(const InstallationSigner& signer,
                                                                 std::string_view session_id,
                                                                 std::uint64_t activation_epoch,
                                                                 std::string_view operation,
                                                                 std::string_view request_id,
                                                                 std::int64_t issued_at,
                                                                 const Json& payload) {
  // Every refusal comes before anything is signed.
  if (!is_opaque_id(request_id)) return Err{EnvelopeFailure::Refused};
  if (!is_lower_hex(session_id, 32)) return Err{EnvelopeFailure::Refused};
  // The epoch travels as a signed 64-bit value on the service's side.
  constexpr auto kMaxEpoch = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (activation_epoch < 1 || activation_epoch > kMaxEpoch) return Err{EnvelopeFailure::Refused};
  if (issued_at < 0) return Err{EnvelopeFailure::Refused};
  try {
    return sign_checked(signer, session_id, activation_epoch, operation, request_id, issued_at,
                        payload);
  } catch (const std::bad_alloc&) {
    return Err{EnvelopeFailure::Unencodable};
  } catch (const Json::exception&) {
    return Err{EnvelopeFailure::Unencodable};
  }
}

Result<std::string, EnvelopeFailure> sign_request_envelope(const InstallationSigner& signer,
                                                           std::string_view session_id,
                                                           std::uint64_t activation_epoch,
                                                           std::string_view operation,
                                                           std::string_view request_id,
                                                           std::int64_t issued_at,
                                                           const Json& payload) {
  BW_TRY(auto text, sign_request_envelope_secret(signer, session_id, activation_epoch, operation,
                                                 request_id, issued_at, payload));
  return std::string(text.view());
}

}  // namespace bw
